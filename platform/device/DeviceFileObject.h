// The object behind a device file handle: the backend's file and the requests pending on it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/device/DeviceFile.h"
#include "platform/device/DeviceNode.h"

namespace plat {

class DeviceFileObject final : public KernelObject {
  public:
    DeviceFileObject(std::shared_ptr<DeviceNode> node, uint64_t openerId, std::unique_ptr<DeviceFile> file,
                     bool overlapped);
    ~DeviceFileObject() override;
    DeviceFileObject(const DeviceFileObject&) = delete;
    DeviceFileObject& operator=(const DeviceFileObject&) = delete;

    bool overlapped() const { return overlapped_; }

    // Hands a request to the backend: 0 once it is started (it may have completed already), or
    // ERROR_INVALID_HANDLE after the close, ERROR_DEVICE_NOT_CONNECTED after the backend went away.
    uint32_t start(const std::shared_ptr<DeviceRequest>& request);
    // Asks the backend to cancel every pending request.
    uint32_t cancelAll();
    // The backend was unregistered: end everything with ERROR_DEVICE_NOT_CONNECTED.
    void disconnect();

    uint32_t onClose() override;

  private:
    enum class State { Open, Disconnected, Closed };
    // Cancels the pending requests, closes the backend's file and ends what is still pending with
    // `error`. Returns the backend's close result (0 when it was closed already).
    uint32_t shutdown(State next, uint32_t error);
    std::vector<std::shared_ptr<DeviceRequest>> takePending();

    const std::shared_ptr<DeviceNode> node_;
    const uint64_t openerId_;
    const bool overlapped_;

    // Shared by calls into the backend's file, exclusive for its close, so no call reaches the
    // backend after its file was closed.
    std::shared_mutex gate_;
    State state_ = State::Open;         // written under gate_ exclusively
    std::unique_ptr<DeviceFile> file_;  // null once closed towards the backend

    std::mutex pendingLock_;
    std::vector<std::shared_ptr<DeviceRequest>> pending_;
};

}  // namespace plat
