#include "platform/device/DeviceFileObject.h"

#include "platform/base/WinError.h"
#include "platform/device/DeviceNamespace.h"

namespace plat {

DeviceFileObject::DeviceFileObject(std::shared_ptr<DeviceNode> node, uint64_t openerId,
                                   std::unique_ptr<DeviceFile> file, bool overlapped)
    : node_(std::move(node)), openerId_(openerId), overlapped_(overlapped), file_(std::move(file)) {}

DeviceFileObject::~DeviceFileObject() {
    // A file dropped without its handle being closed (the handle table was full) still closes
    // towards its backend.
    if (file_) shutdown(State::Closed, ERROR_OPERATION_ABORTED);
}

uint32_t DeviceFileObject::start(const std::shared_ptr<DeviceRequest>& request) {
    std::shared_lock gate(gate_);
    if (state_ == State::Closed) return ERROR_INVALID_HANDLE;
    if (state_ == State::Disconnected) return ERROR_DEVICE_NOT_CONNECTED;
    {
        std::lock_guard guard(pendingLock_);
        // Completed requests are dropped as new ones come, so the list stays as long as what is pending.
        std::erase_if(pending_, [](const auto& r) { return r->isComplete(); });
        pending_.push_back(request);
    }
    file_->ioctl(request);
    return ERROR_SUCCESS;
}

uint32_t DeviceFileObject::cancelAll() {
    std::shared_lock gate(gate_);
    if (state_ == State::Closed) return ERROR_INVALID_HANDLE;
    if (state_ == State::Disconnected) return ERROR_SUCCESS;
    std::vector<std::shared_ptr<DeviceRequest>> pending;
    {
        std::lock_guard guard(pendingLock_);
        pending = pending_;
    }
    for (const auto& request : pending) {
        if (!request->isComplete()) file_->cancel(request);
    }
    return ERROR_SUCCESS;
}

std::vector<std::shared_ptr<DeviceRequest>> DeviceFileObject::takePending() {
    std::lock_guard guard(pendingLock_);
    return std::exchange(pending_, {});
}

uint32_t DeviceFileObject::shutdown(State next, uint32_t error) {
    std::unique_lock gate(gate_);
    const bool wasClosed = state_ == State::Closed;
    if (!wasClosed) state_ = next;
    if (!file_) return wasClosed ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
    auto pending = takePending();
    // A device that went away is not asked to cancel: its requests end as not connected.
    if (next == State::Closed) {
        for (const auto& request : pending) {
            if (!request->isComplete()) file_->cancel(request);
        }
    }
    const uint32_t closed = file_->close();
    file_.reset();
    // What the backend did not end itself ends now, and no late answer reaches the caller any more.
    for (const auto& request : pending) {
        request->complete(error);
        request->forgetCaller();
    }
    return closed;
}

void DeviceFileObject::disconnect() {
    shutdown(State::Disconnected, ERROR_DEVICE_NOT_CONNECTED);
}

uint32_t DeviceFileObject::onClose() {
    const uint32_t result = shutdown(State::Closed, ERROR_OPERATION_ABORTED);
    DeviceNamespace::instance().release(*node_, openerId_);
    return result == ERROR_INVALID_HANDLE ? ERROR_SUCCESS : result;
}

}  // namespace plat
