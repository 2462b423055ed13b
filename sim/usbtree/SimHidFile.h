// One open file of a simulated HID interface: it remembers the access it was opened with and the plug-in
// it belongs to, and hands its requests to the interface.
#pragma once

#include <memory>

#include "platform/device/DeviceFile.h"
#include "sim/usbtree/SimHidInterface.h"

namespace sim {

class SimHidFile final : public plat::DeviceFile {
  public:
    SimHidFile(std::shared_ptr<SimHidInterface> device, SimHidInterface::FileState state)
        : device_(std::move(device)), state_(state) {}

    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        device_->request(state_, std::move(request));
    }
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request) override { device_->cancel(request); }

  private:
    const std::shared_ptr<SimHidInterface> device_;
    const SimHidInterface::FileState state_;
};

}  // namespace sim
