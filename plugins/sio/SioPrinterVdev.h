// An application's open of an SIO printer (0x35, 0x34, 0x32): the writes and status reads of SioOutputVdev,
// and the printer's own keywords and requests the download programs use:
// - printMode (get, set, and at open): 1 normal printing, 128 download (each write one unit of the
//   download language); any other value is refused with 325. Kept per open and applied to the printer
//   with each write of this open.
// - printStatus (get): the printer's last status flags (0 while it reported none).
// - rawPrintStatus (get, an 8-byte buffer): byte 0 the status flags, byte 3 and byte 7 the EC level.
// - 4903 resume printing (nothing held back: 0), 4905 discard data (drops the writes not sent yet),
//   4908 reset printer (the printer restarts: it goes offline and comes back on its own). Each needs
//   the printer acquired by this open (315) and online (317).
#pragma once

#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioOutputVdev.h"

namespace sioplug {

class SioPrinterControl;

class SioPrinterVdev : public SioOutputVdev {
  public:
    SioPrinterVdev(const DeviceID& id, int handle);

    int GetValues(std::span<PosArgEntry> args) override;
    int SetValues(std::span<PosArgEntry> args) override;
    int IOCtl(int request, std::span<PosArgEntry> args, int& out) override;
    int Write(std::span<const uint8_t> data, int& count) override;

  private:
    // The printer while it is online, whether or not this open holds it.
    SioPrinterControl* OnlinePrinter() const;

    int printMode_ = kPrintModeNormal;
};

}  // namespace sioplug
