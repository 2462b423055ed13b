// A hub of the simulated USB tree, by its name: a host controller's root hub, or a hub device of the
// tree. It answers the hub driver's requests (contracts/UsbRequests.h) about itself and its ports.
#pragma once

#include <memory>

#include "platform/device/DeviceBackend.h"

namespace sim {

class SimUsbTree;

class SimUsbHub final : public plat::DeviceBackend {
  public:
    // `node`: the hub device's index in the tree, or -1 for the root hub of `controller`.
    SimUsbHub(std::weak_ptr<SimUsbTree> tree, int node, unsigned controller)
        : tree_(std::move(tree)), node_(node), controller_(controller) {}
    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

  private:
    std::weak_ptr<SimUsbTree> tree_;
    const int node_;
    const unsigned controller_;
};

}  // namespace sim
