// The simulated USB tree of a terminal: its devices on their hubs, the HID interfaces of each device
// (on the tree's HID bus, with the device's serial string), plugging and unplugging by device name,
// and the control device "KIVSIMUSB" (sim/usbtree/SimUsbControl.h) through which kivsimctl lists, shows,
// plugs and unplugs them and sends input reports by hand.
//
// Unplugging a device unplugs its HID interfaces and everything below it (a hub takes its devices
// along); plugging it back brings back those whose own plug is in. A keyboard switched from the PC mode
// to the POS mode leaves the bus and comes back as its POS model (product id and strings), on a thread
// of the tree's own, outside the interface that took the switch. Each HID interface of the maker's
// kinds answers an output report as its device would: the UPS with its status, every other one with an
// input report echoing the output's bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "sim/usbtree/SimHidBus.h"
#include "sim/usbtree/SimUsbTreeDescription.h"
#include "sim/usbtree/devices/SimUsbDeviceBehaviour.h"

namespace sim {

class SimHidScanner;
class SimUps;

class SimUsbTree : public std::enable_shared_from_this<SimUsbTree> {
  public:
    struct Node {
        SimUsbDeviceDescription description;
        int parent = -1;  // index of its hub, -1 on a root hub
        uint8_t address = 0;
        std::vector<std::shared_ptr<SimHidInterface>> hid;  // by interface number, null for none
        std::shared_ptr<SimUsbDeviceBehaviour> behaviour;   // what the device does beyond the echo
    };

    static std::shared_ptr<SimUsbTree> build(const SimUsbTreeDescription& description);
    ~SimUsbTree();

    // The model device `index` is now (a switched keyboard's changes).
    const SimUsbModel& model(size_t index) const;
    // Device `index` leaves the bus and comes back as `model`, later, on the tree's own thread.
    void queueReenumeration(size_t index, const SimUsbModel* model);
    // Re-enumerations queued and done so far.
    int reenumerations() const;

    const std::vector<Node>& nodes() const { return nodes_; }
    const std::shared_ptr<SimHidBus>& hidBus() const { return hidBus_; }
    // Index of a device by name, -1 when none.
    int find(std::string_view name) const;
    // Whether the device is reachable: plugged in, and its hubs too.
    bool connected(int index) const;
    // False for an unknown name.
    bool setPlugged(std::string_view name, bool plugged);
    // The UPS behaviour of device `index`, null when it is no UPS.
    std::shared_ptr<SimUps> ups(int index) const;
    // The scanner behaviour of device `index` (-1: the first scanner), null when none.
    std::shared_ptr<SimHidScanner> scanner(int index) const;

    // "NAME KIND on HUB port N serial S plugged|unplugged" per device, in tree order.
    std::string listText() const;
    // The device's identity, interfaces and state; empty for an unknown name.
    std::string showText(std::string_view name) const;

    // ---- the hub driver's view (sim/usbtree/SimUsbHostController.h, sim/usbtree/SimUsbHub.h) ----

    // What a request of the hub driver does, for failure injection.
    enum class UsbStep {
        OpenController,
        RootHubName,
        OpenHub,
        NodeInformation,
        ConnectionInformation,
        Descriptor,
        ConnectionName
    };
    // The next request of this step fails with `error`.
    void failNext(UsbStep step, uint32_t error);
    // A failure queued for the step, 0 when none (taken).
    uint32_t takeFailure(UsbStep step);

    static std::string rootHubName(unsigned controller);
    static std::string hubName(size_t index);
    // The hub's ports: a hub device's, or a root hub's (2).
    unsigned ports(int hubNode) const;
    // The connected device on a port of a hub (a hub device, or the root hub of `controller` with
    // hubNode -1): its index, or -1.
    int connectedAt(int hubNode, unsigned controller, unsigned port) const;
    std::vector<uint8_t> deviceDescriptor(size_t index) const;
    std::vector<uint8_t> configurationDescriptor(size_t index) const;
    // String descriptor `number` of the device (UTF-16 text after the 2-byte header); empty for none.
    std::vector<uint8_t> stringDescriptor(size_t index, uint8_t number) const;

    // Every name to register with its backend: the HID bus and its interfaces, the control device, the
    // host controllers with devices on their root hubs, the root hubs and the hub devices.
    std::vector<std::pair<std::string, std::shared_ptr<plat::DeviceBackend>>> names();

    // The HID interface name of interface `number` of device `index`.
    static std::string hidName(const Node& node, size_t index, unsigned number);
    static uint16_t vendorId(const SimUsbModel& model);

  private:
    void updateHid();
    void reenumerate(size_t index, const SimUsbModel* model);

    std::vector<Node> nodes_;
    std::shared_ptr<SimHidBus> hidBus_ = std::make_shared<SimHidBus>();
    std::shared_ptr<plat::DeviceBackend> control_;
    mutable std::mutex lock_;
    std::map<UsbStep, std::deque<uint32_t>> failures_;
    std::map<int, std::shared_ptr<SimUps>> ups_;  // by device index
    std::map<int, std::shared_ptr<SimHidScanner>> scanners_;

    // The tree's own thread for re-enumerations, started at the first.
    mutable std::mutex workLock_;
    std::condition_variable workReady_;
    std::deque<std::pair<size_t, const SimUsbModel*>> work_;
    bool stopping_ = false;
    int reenumerations_ = 0;
    std::thread worker_;
};

// The report descriptor of a HID interface of the maker's kinds: the vendor page's top-level
// collection, a value array of `inputBytes` under usage + 2 in, one of `outputBytes` under usage + 1 out.
std::vector<uint8_t> simVendorReportDescriptor(uint16_t usagePage, uint16_t usage, uint8_t inputBytes,
                                               uint8_t outputBytes);

}  // namespace sim
