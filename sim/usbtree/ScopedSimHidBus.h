// A simulated HID bus registered in this process's device namespace for the lifetime of the object
// (tests, and hosts that play the bus in-process).
#pragma once

#include <memory>
#include <vector>

#include "platform/device/DeviceRegistry.h"
#include "sim/usbtree/SimHidBus.h"

namespace sim {

class ScopedSimHidBus {
  public:
    explicit ScopedSimHidBus(std::shared_ptr<SimHidBus> bus) : bus_(std::move(bus)) {
        for (auto& [name, backend] : bus_->names())
            registered_.push_back(std::make_unique<plat::ScopedDeviceBackend>(name, backend));
    }
    SimHidBus& bus() { return *bus_; }
    // Whether every name was free.
    bool ok() const {
        for (const auto& r : registered_)
            if (r->result() != 0) return false;
        return true;
    }

  private:
    std::shared_ptr<SimHidBus> bus_;
    std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> registered_;
};

}  // namespace sim
