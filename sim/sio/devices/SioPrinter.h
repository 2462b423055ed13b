// A printer on an SIO link: {kPrintData, bytes...} prints 1 to kMaxPrintChunk bytes, {kPrinterQuery}
// is answered with {kPrinterStatus, flags} (kPaperOut, kCoverOpen). The flags are set from outside
// (setFlags); a change is reported at once once the host asked who the printer is, and is only seen by
// asking before that. It keeps the last kKeptBytes bytes printed, in order, and the count of all of
// them; print data that ends with ESC G (1B 47) is answered with {kChaseComplete}.
//
// Which printer it is follows from its address, as on our terminals: 0x35 the 7352, 0x34 the Model 7C,
// 0x32 the receipt/journal printer 7368; the identity's model byte is the printer's subtype (2, 3, 4)
// and its level byte the printer's EC level. Download units ({kDownloadData, last, piece}, at most
// kMaxUnit bytes once whole) are the printer's own download language; every unit carried out is kept
// in order (up to kKeptUnits):
// - 7352: a unit ending with the status request FE 1B 53 7B is answered with {kRasStatus, 1, 0, 0};
//   FF 1B 23 n erases a font sector; E0 1B 29 00 makes the next restart go into the loader. In the
//   loader, FF 01 45 52|54 41|42 erases the firmware, 01 44 4C|4E and a record (count, 3-byte address,
//   data, the checksum of the S2 or S1 line it came from: an S1 line's 16-bit address stands behind a
//   00 and its count is one more) writes the firmware image (a wrong count or checksum is answered
//   with {kPrinterFault, 0x41, 0x00} and not written), and the restart out of the loader takes the
//   level given by setLevelAfterLoad (the level plus one unless set) when records were written.
// - 7368: the status request is 1B 53 1F; 1B 23 n erases a sector.
// - Model 7C: 0B n 00 reports MCT n ({kRasStatus, 11, n, value}); 0A n 00 v v sets it (10, n); 01 18
//   erases the FEPROM (1, 24); 01 19 reports the CRCs of the two downloadable fonts (1, 25, font 1
//   << 16 | font 2: the link CRC of the single-byte and of the double-byte characters stored);
//   09 00 00 n 00 chars stores a character set (9, 0, n).
// - Any printer restarts after a unit that ends with the reset command 00 40 00, and after
//   {kPrinterRestart}: the link answers the frame, then the printer drops off and comes back.
// failUnits(n) makes it refuse the next n units with {kPrinterFault, 0x00, 0x01} (not kept); a unit
// of more than kMaxUnit bytes is refused likewise.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "sim/sio/devices/SioChange.h"
#include "sim/sio/devices/SioDeviceBehaviour.h"

namespace sim::sio {

class SioPrinter final : public SioDeviceBehaviour {
  public:
    static constexpr size_t kKeptBytes = 64 * 1024;
    static constexpr size_t kMaxUnit = 4096;
    static constexpr size_t kKeptUnits = 65536;

    enum class Kind { P7352, Model7C, P7368 };

    struct State {
        uint8_t flags = 0;
        uint64_t printed = 0;         // bytes printed since start, kept or not
        uint64_t units = 0;           // download units carried out
        uint64_t statusRequests = 0;  // of them, status requests answered
        uint64_t erases = 0;          // font sector or FEPROM erases
        uint64_t restarts = 0;        // restarts of its own (reset command or request)
        uint64_t faults = 0;          // units refused
        uint8_t level = 0;            // EC level now
        bool inLoader = false;        // running its loader
        uint64_t firmwareErases = 0;
        uint64_t records = 0;     // firmware records written
        uint64_t characters = 0;  // Model 7C: characters stored since the FEPROM erase
    };

    // The printer at `address` (0x35 when not one of the three).
    explicit SioPrinter(uint8_t address = 0x35);

    Kind kind() const { return kind_; }
    // The paper and the cover as they now are: Sent (the status message), Kept (not identified yet),
    // Unchanged, or Refused (a flag the printer does not have).
    SioChange setFlags(uint8_t flags);
    // The next `count` download units are refused.
    void failUnits(uint32_t count);
    void setLevelAfterLoad(uint8_t level);
    State state() const;
    // The last `count` bytes printed (fewer when fewer are kept), oldest first.
    std::vector<uint8_t> lastPrinted(size_t count = kKeptBytes) const;
    // The download units carried out, oldest first.
    std::vector<std::vector<uint8_t>> units() const;
    // The firmware image the loader wrote: bytes by address.
    std::map<uint32_t, uint8_t> firmware() const;
    // Model 7C: its MCT entries.
    std::map<uint8_t, uint16_t> mct() const;

    bool takeRestart() override;

  protected:
    bool take(std::span<const uint8_t> message, Messages& answers) override;
    SioIdentity identityNow() const override;

  private:
    void carryOut(Messages& answers);
    void carryOut7352(const std::vector<uint8_t>& unit, Messages& answers);
    void carryOut7C(const std::vector<uint8_t>& unit, Messages& answers);
    void restart();

    const Kind kind_;
    State state_;
    std::deque<uint8_t> kept_;
    std::vector<uint8_t> unit_;  // the unit being put together
    bool unitTooLong_ = false;
    std::deque<std::vector<uint8_t>> units_;
    uint32_t failing_ = 0;
    bool restart_ = false;
    bool loaderNext_ = false;  // the next restart goes into the loader
    std::optional<uint8_t> levelAfterLoad_;
    std::map<uint32_t, uint8_t> firmware_;
    std::map<uint8_t, uint16_t> mct_;
    std::vector<uint8_t> singleByte_, doubleByte_;  // Model 7C: the characters stored
};

}  // namespace sim::sio
