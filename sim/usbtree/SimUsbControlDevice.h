// The control device of a simulated USB tree (requests in sim/usbtree/SimUsbControl.h).
#pragma once

#include <memory>

#include "platform/device/DeviceBackend.h"

namespace sim {

class SimUsbTree;

class SimUsbControlDevice final : public plat::DeviceBackend {
  public:
    // The tree is held weakly: the control device may outlive it in a namespace.
    explicit SimUsbControlDevice(std::weak_ptr<SimUsbTree> tree) : tree_(std::move(tree)) {}
    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

  private:
    std::weak_ptr<SimUsbTree> tree_;
};

}  // namespace sim
