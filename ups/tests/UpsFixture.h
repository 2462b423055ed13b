// A simulated HID bus in this process with UPS interfaces (and one that is no UPS), for the UPS library
// and the monitor.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sim/usbtree/ScopedSimHidBus.h"
#include "sim/usbtree/SimUsbTree.h"
#include "sim/usbtree/devices/SimUps.h"

namespace upstest {

inline sim::SimHidInterfaceDescription UpsInterface(const std::string& name, const std::string& serial) {
    return {name,   0xF5E1, sim::SimUps::kHidProductId,
            0x0101, serial, sim::simVendorReportDescriptor(0xFF45, 0x9000, 8, 8)};
}

class UpsBus {
  public:
    explicit UpsBus(const std::vector<std::string>& serials) {
        auto bus = std::make_shared<sim::SimHidBus>();
        // An interface of the maker that is no UPS comes first: init must pass over it.
        bus->add({"HID#SCANNER", 0xF5E1, 0x4A10, 0x0300, "SC1",
                  sim::simVendorReportDescriptor(0xFF45, 0x4A00, 64, 64)});
        for (size_t i = 0; i < serials.size(); ++i) {
            auto hid = bus->add(UpsInterface("HID#UPS" + std::to_string(i), serials[i]));
            hids.push_back(hid);
            ups.push_back(sim::SimUps::attach(hid, 8));
        }
        scoped = std::make_unique<sim::ScopedSimHidBus>(bus);
    }
    sim::SimHidBus& bus() { return scoped->bus(); }

    std::vector<std::shared_ptr<sim::SimHidInterface>> hids;
    std::vector<std::shared_ptr<sim::SimUps>> ups;
    std::unique_ptr<sim::ScopedSimHidBus> scoped;
};

// Polls `condition` every few milliseconds until it holds or `limit` passes.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace upstest
