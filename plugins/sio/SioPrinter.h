// The printer at 0x35 (kivp73, class 20700), made by its identification class once the device said
// printer (type 3). Once online it asks for the printer's status; the status {kPrinterStatus, flags}
// the printer sends when asked and on every change is kept for the clients' reads.
//
// Clients' writes are print data, kept in order in a queue of kPrintQueueBytes and sent as
// {kPrintData, up to kMaxPrintChunk bytes}, one message at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioLinkDevice.h"
#include "plugins/sio/SioOutput.h"

namespace sioplug {

class SioPrinter : public SioLinkDevice<SIODEVICE>, public SioOutput {
  public:
    explicit SioPrinter(const DeviceID& id);

    // 0; 318 for more than the queue holds; kStatusOutputFull when it does not fit beside what waits.
    int TakeWrite(std::span<const uint8_t> data) override;
    bool LastStatus(uint8_t& status) const override;

  protected:
    void OnDeviceMessage(std::span<const uint8_t> message) override;
    void OnOnline() override;
    bool NextMessage(SioMessage& message) override;
    void MessageSent() override;

  private:
    std::array<uint8_t, kPrintQueueBytes> queue_{};  // a ring: queued_ bytes from head_
    size_t head_ = 0;
    size_t queued_ = 0;
    size_t chunk_ = 0;  // bytes of the chunk NextMessage gave; 0 for the status query
    bool queryWanted_ = false;
    ReportedStatus status_{siodev::kPrinterStatus};
};

}  // namespace sioplug
