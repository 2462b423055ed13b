#include "plugins/sio/SioPrinter.h"

#include <algorithm>

#include "core/requests/PosStatus.h"

namespace sioplug {

SioPrinter::SioPrinter(const DeviceID& id)
    : SioLinkDevice<SIODEVICE>(id, "SIOPRINT", siodev::kTypePrinter, kPrinterVdevClass, true) {}

int SioPrinter::TakeWrite(std::span<const uint8_t> data) {
    if (data.size() > queue_.size()) return POSERR_SYS_INVALID_LENGTH;
    if (data.size() > queue_.size() - queued_) return kStatusOutputFull;
    size_t tail = (head_ + queued_) % queue_.size();
    for (const uint8_t byte : data) {
        queue_[tail] = byte;
        tail = (tail + 1) % queue_.size();
    }
    queued_ += data.size();
    return POS_SUCCESS;
}

bool SioPrinter::LastStatus(uint8_t& status) const {
    return status_.Get(status);
}

void SioPrinter::OnDeviceMessage(std::span<const uint8_t> message) {
    status_.Take(message);
}

void SioPrinter::OnOnline() {
    queryWanted_ = true;
}

bool SioPrinter::NextMessage(SioMessage& message) {
    if (queryWanted_) {
        chunk_ = 0;
        message = SioMessage(siodev::kPrinterQuery);
        return true;
    }
    if (queued_ == 0) return false;
    chunk_ = std::min(queued_, siodev::kMaxPrintChunk);
    std::array<uint8_t, siodev::kMaxPrintChunk> bytes{};
    for (size_t i = 0; i < chunk_; ++i) bytes[i] = queue_[(head_ + i) % queue_.size()];
    message = SioMessage(siodev::kPrintData, std::span<const uint8_t>(bytes.data(), chunk_));
    return true;
}

void SioPrinter::MessageSent() {
    if (chunk_ == 0) {
        queryWanted_ = false;
        return;
    }
    head_ = (head_ + chunk_) % queue_.size();
    queued_ -= chunk_;
    chunk_ = 0;
}

}  // namespace sioplug
