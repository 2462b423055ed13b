// A host controller of the simulated USB tree ("HCDn"): it names its root hub.
#pragma once

#include <memory>

#include "platform/device/DeviceBackend.h"

namespace sim {

class SimUsbTree;

class SimUsbHostController final : public plat::DeviceBackend {
  public:
    SimUsbHostController(std::weak_ptr<SimUsbTree> tree, unsigned controller)
        : tree_(std::move(tree)), controller_(controller) {}
    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

  private:
    std::weak_ptr<SimUsbTree> tree_;
    const unsigned controller_;
};

}  // namespace sim
