// One file open inside kivsim, as a client's device namespace holds it. Each request travels to kivsim
// and back (RemoteTerminal): the call returns once kivsim's driver dispatched it, completed or pending,
// so synchronous and overlapped callers see what they would see in-process. A request that carries
// more than kivsim::wire::kMaxData bytes either way is refused with ERROR_INVALID_PARAMETER. cancel asks
// kivsim to cancel the request (kivsim cancels the file's outstanding requests); close closes the file there.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device/DeviceFile.h"

namespace plat {

class RemoteTerminal;

class RemoteDeviceFile final : public DeviceFile {
  public:
    RemoteDeviceFile(std::shared_ptr<RemoteTerminal> terminal, uint32_t fileId)
        : terminal_(std::move(terminal)), fileId_(fileId) {}
    ~RemoteDeviceFile() override;
    RemoteDeviceFile(const RemoteDeviceFile&) = delete;
    RemoteDeviceFile& operator=(const RemoteDeviceFile&) = delete;

    void ioctl(std::shared_ptr<DeviceRequest> request) override;
    void cancel(const std::shared_ptr<DeviceRequest>& request) override;
    uint32_t close() override;

  private:
    const std::shared_ptr<RemoteTerminal> terminal_;
    const uint32_t fileId_;
    bool closed_ = false;
};

}  // namespace plat
