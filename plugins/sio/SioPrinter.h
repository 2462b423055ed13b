// The SIO printers: the 7352 at 0x35 (kivp73, class 20700, made by its identification class once the
// device said printer, type 3), the Model 7C at 0x34 (kivp30m4, class 19300) and the receipt/journal
// printer 7368 at 0x32 (kivptrj, class 21200, made by its identification class 20400); the Model 7C's
// class is the identification class of its address itself. Its identity's model byte is its subtype (in the
// online messages) and its level byte its EC level. Once online it asks for the printer's status; the status
// {kPrinterStatus, flags} the printer sends when asked and on every change is kept for the clients' reads.
//
// Clients' writes are kept in order in a queue of kPrintQueueBytes, each write a unit. In normal mode
// (printMode 1) a unit is print data, sent as {kPrintData, up to kMaxPrintChunk bytes}; in download
// mode (printMode 128) a unit is one command of the printer's download language, sent whole as
// {kDownloadData, last, piece} pieces. One message at a time. The download language's answers reach
// the acquiring application: {kRasStatus, ...} as POSM_PRN_RAS_STATUS (param1 kind << 24 | item << 16,
// param2 the value), {kPrinterFault, ...} as POSM_PRN_PRINTER_ERROR (param1 code << 16),
// {kChaseComplete} as POSM_PRN_CHASE_COMPLETE.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioLinkDevice.h"
#include "plugins/sio/SioOutput.h"

namespace sioplug {

// What the printer's virtual device asks of it beside the writes and the status.
class SioPrinterControl : public SioOutput {
  public:
    // The mode later writes are taken in (kPrintModeNormal or kPrintModeDownload).
    virtual void SetPrintMode(int mode) = 0;
    // Drops every write not sent yet (a unit already begun is finished).
    virtual void DiscardQueued() = 0;
    // The printer is to restart (reset printer): sent before anything queued.
    virtual void RequestRestart() = 0;
    virtual uint8_t PrinterEcLevel() = 0;
};

template <class Base>
class SioPrinter : public SioLinkDevice<Base>, public SioPrinterControl {
  public:
    // `identified`: made by an identification object that heard the identity already.
    SioPrinter(const DeviceID& id, int32_t vdevClass, bool identified);

    // 0; 318 for more than the queue holds (or a download unit over kMaxDownloadUnit);
    // kStatusOutputFull when it does not fit beside what waits.
    int TakeWrite(std::span<const uint8_t> data) override;
    bool LastStatus(uint8_t& status) const override;

    void SetPrintMode(int mode) override { printMode_ = mode; }
    void DiscardQueued() override;
    void RequestRestart() override { restartWanted_ = true; }
    uint8_t PrinterEcLevel() override { return this->GetEcLevel(); }

  protected:
    void OnDeviceMessage(std::span<const uint8_t> message) override;
    void OnIdentityHeard(std::span<const uint8_t> message) override;
    void OnOnline() override;
    bool NextMessage(SioMessage& message) override;
    void MessageSent() override;

  private:
    struct Unit {
        uint16_t length = 0;
        bool download = false;
    };
    static constexpr size_t kMaxUnits = 256;

    void TakeIdentity(std::span<const uint8_t> message);

    std::array<uint8_t, kPrintQueueBytes> queue_{};  // a ring: queued_ bytes from head_
    size_t head_ = 0;
    size_t queued_ = 0;
    std::array<Unit, kMaxUnits> units_{};  // a ring: unitCount_ units from unitHead_
    size_t unitHead_ = 0;
    size_t unitCount_ = 0;
    size_t unitSent_ = 0;  // bytes of the first unit already sent
    size_t chunk_ = 0;     // bytes of the chunk NextMessage gave; 0 for the status query or a restart
    bool queryWanted_ = false;
    bool restartWanted_ = false;
    bool restartInFlight_ = false;
    std::atomic<int> printMode_{kPrintModeNormal};
    ReportedStatus status_{siodev::kPrinterStatus};
};

extern template class SioPrinter<Oracle>;
extern template class SioPrinter<SIODEVICE>;

}  // namespace sioplug
