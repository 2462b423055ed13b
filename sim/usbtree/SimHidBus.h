// The HID bus of the simulated USB tree: the HID interfaces of its devices, which of them are plugged in,
// and the bus device (contracts/HidRequests.h, "KIVHIDBUS") that lists the present ones and tells of
// every arrival and removal. Each interface and the bus device are backends of the device namespace; the
// owner registers them (names()) in its process, and kivsim serves them to the others.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "sim/usbtree/SimHidInterface.h"

namespace sim {

class SimHidBus : public plat::DeviceBackend, public std::enable_shared_from_this<SimHidBus> {
  public:
    // Adds an interface (plugged in); null when its name is taken.
    std::shared_ptr<SimHidInterface> add(SimHidInterfaceDescription description);
    std::shared_ptr<SimHidInterface> find(std::string_view name) const;
    const std::vector<std::shared_ptr<SimHidInterface>>& interfaces() const { return interfaces_; }

    // Plugs an interface in or out and tells the bus's watchers; false for an unknown name.
    bool setPlugged(std::string_view name, bool plugged);

    // Every name to register and its backend: the bus device, then the interfaces.
    std::vector<std::pair<std::string, std::shared_ptr<plat::DeviceBackend>>> names();

    // The next list request fails with `error`.
    void failNextList(uint32_t error);

    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;
    void request(std::shared_ptr<plat::DeviceRequest> request);
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request);

  private:
    std::vector<std::shared_ptr<SimHidInterface>> interfaces_;  // fixed once served
    mutable std::mutex lock_;
    uint32_t generation_ = 1;
    std::deque<std::shared_ptr<plat::DeviceRequest>> watchers_;
    std::deque<uint32_t> listFailures_;
};

}  // namespace sim
