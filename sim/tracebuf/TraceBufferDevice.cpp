/*
 * Serves the trace buffer as a device backend. open hands out a File that holds a shared reference
 * to the device, and each ioctl on that file goes through Answer, which yields an error code and a
 * byte count that the File passes straight to the request's completion. One mutex guards the two
 * switches and the record queue. Append and the accessors lock it themselves, so they can be
 * called outside any request.
 */
#include "sim/tracebuf/TraceBufferDevice.h"

#include <algorithm>
#include <cstring>

#include "contracts/TraceBufferRequests.h"
#include "platform/base/WinError.h"

namespace sim {

class TraceBufferDevice::File : public plat::DeviceFile {
  public:
    explicit File(std::shared_ptr<TraceBufferDevice> device) : device_(std::move(device)) {}

    // Every request is answered and completed before ioctl returns; nothing is ever left pending
    // here.
    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        uint32_t returned = 0;
        const uint32_t error =
            device_->Answer(request->code(), request->input(), request->output(), returned);
        request->complete(error, returned);
    }

  private:
    std::shared_ptr<TraceBufferDevice> device_;
};

uint32_t TraceBufferDevice::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    // shared_from_this needs the device to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    file = std::make_unique<File>(shared_from_this());
    return 0;
}

void TraceBufferDevice::Append(std::span<const uint8_t> record) {
    if (record.empty()) return;
    const size_t kept = std::min(record.size(), tracebuf::kMaxReadRecord);
    std::lock_guard guard(lock_);
    // Each append adds exactly one record, so the queue never grows past kMaxRecords: the 513th
    // append drops the first record.
    if (records_.size() == kMaxRecords) records_.pop_front();
    records_.emplace_back(record.begin(), record.begin() + static_cast<ptrdiff_t>(kept));
}

bool TraceBufferDevice::TracingOn() const {
    std::lock_guard guard(lock_);
    return on_;
}

bool TraceBufferDevice::Shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}

size_t TraceBufferDevice::Records() const {
    std::lock_guard guard(lock_);
    return records_.size();
}

uint32_t TraceBufferDevice::Answer(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                                   uint32_t& returned) {
    switch (code) {
        case tracebuf::kWriteRecord: {
            tracebuf::WriteRecord record{};
            // Only a short input is refused; bytes past the record's size are ignored.
            if (input.size() < sizeof record) return plat::ERROR_INVALID_PARAMETER;
            std::memcpy(&record, input.data(), sizeof record);
            // A length beyond the text field is the field's.
            const size_t length = std::min<size_t>(record.length, sizeof record.text);
            // lock_ is not held in this case, because TracingOn and Append each lock the
            // non-recursive mutex themselves.
            if (TracingOn()) {
                // Layout of a kept record: the kind byte, major, minor, then the text; a length of
                // 5 gives 8 bytes.
                std::vector<uint8_t> kept{tracebuf::kTraceRecord, record.major, record.minor};
                kept.insert(kept.end(), record.text, record.text + length);
                Append(kept);
            }
            // The record goes back as it came.
            const size_t back = std::min(output.size(), sizeof record);
            // The echo comes from the input and is cut to the output's size; returned counts only
            // the bytes copied.
            std::memcpy(output.data(), input.data(), back);
            returned = static_cast<uint32_t>(back);
            return 0;
        }
        case tracebuf::kReadRecord: {
            std::lock_guard guard(lock_);
            // An empty buffer succeeds with returned left at 0.
            if (records_.empty()) return 0;
            const std::vector<uint8_t>& next = records_.front();
            // A record longer than the output is cut and still removed, so its tail is lost.
            const size_t copied = std::min(output.size(), next.size());
            std::memcpy(output.data(), next.data(), copied);
            returned = static_cast<uint32_t>(copied);
            records_.pop_front();
            return 0;
        }
        case tracebuf::kTraceOn:
        case tracebuf::kTraceOff: {
            std::lock_guard guard(lock_);
            on_ = code == tracebuf::kTraceOn;
            return 0;
        }
        case tracebuf::kShow:
        case tracebuf::kHide: {
            std::lock_guard guard(lock_);
            shown_ = code == tracebuf::kShow;
            return 0;
        }
        case tracebuf::kCloseRequest:
            // Accepted with no effect.
            return 0;
        default:
            return plat::ERROR_NOT_SUPPORTED;
    }
}

}  // namespace sim
