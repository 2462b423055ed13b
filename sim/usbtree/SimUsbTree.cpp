/*
 * Builds and runs the simulated USB tree. build turns a description into nodes, each with its
 * parent, bus address and one HID bus device per HID interface, backed by a UPS, a scanner or an
 * echo responder. The backends from names() hold the tree weakly and read it through find,
 * connected, connectedAt and descriptors built from each node's model. updateHid pushes plugging
 * state to the HID bus after each change, and a worker thread started on demand re-enumerates
 * devices whose behaviour asks for it. lock_ guards plugged flags, models and failure queues;
 * workLock_ guards the work queue.
 */
#include "sim/usbtree/SimUsbTree.h"

#include <algorithm>
#include <cstdio>

#include "contracts/UsbRequests.h"
#include "sim/usbtree/SimUsbControl.h"
#include "sim/usbtree/SimUsbControlDevice.h"
#include "sim/usbtree/SimUsbHostController.h"
#include "sim/usbtree/SimUsbHub.h"
#include "sim/usbtree/SimUsbModels.h"
#include "sim/usbtree/devices/SimHidScanner.h"
#include "sim/usbtree/devices/SimUps.h"

namespace sim {

namespace {

constexpr unsigned kRootPorts = 2;
// String descriptor numbers; an interface's string is number kFirstInterfaceString + its number.
constexpr uint8_t kManufacturerString = 1, kProductString = 2, kSerialString = 3, kFirstInterfaceString = 4;

// Four uppercase hex digits of the low 16 bits: 0x1A2B3 gives "A2B3".
std::string hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

}  // namespace

// Builds one interface's vendor report descriptor. The usage page and usage open a collection of
// 8-bit values holding an input array of inputBytes values under usage + 2 and an output array of
// outputBytes values under usage + 1. Each 16-bit number is stored low byte first.
std::vector<uint8_t> simVendorReportDescriptor(uint16_t usagePage, uint16_t usage, uint8_t inputBytes,
                                               uint8_t outputBytes) {
    auto lo = [](unsigned v) { return static_cast<uint8_t>(v & 0xFF); };
    auto hi = [](unsigned v) { return static_cast<uint8_t>(v >> 8 & 0xFF); };
    return {0x06, lo(usagePage), hi(usagePage), 0x0A,           lo(usage),      hi(usage), 0xA1,
            0x01,  // collection
            0x15, 0x00,          0x26,          0xFF,           0x00,           0x75,      0x08,  // bytes
            0x95, inputBytes,    0x0A,          lo(usage + 2u), hi(usage + 2u), 0x81,      0x02,  // in
            0x95, outputBytes,   0x0A,          lo(usage + 1u), hi(usage + 1u), 0x91,      0x02,
            0xC0};  // out
}

// The HID bus name of one interface of the node at index. With product 0x00AB, interface 1 and
// index 0, it ends in "&PID_00AB&MI_01#1": the interface keeps only the last two hex digits, and
// the index counts from 1.
std::string SimUsbTree::hidName(const Node& node, size_t index, unsigned number) {
    const uint16_t vendor =
        node.description.model->vendorId ? node.description.model->vendorId : kSimMakerVendorId;
    return "HID#VID_" + hex4(vendor) + "&PID_" + hex4(node.description.model->productId) + "&MI_" +
           hex4(number).substr(2) + "#" + std::to_string(index + 1);
}

uint16_t SimUsbTree::vendorId(const SimUsbModel& model) {
    return model.vendorId ? model.vendorId : kSimMakerVendorId;
}

std::shared_ptr<SimUsbTree> SimUsbTree::build(const SimUsbTreeDescription& description) {
    auto tree = std::make_shared<SimUsbTree>();
    // Addresses count from 1 per controller (taken modulo 10), in description order: three devices
    // on controller 0 get 1, 2 and 3.
    uint8_t nextAddress[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const SimUsbDeviceDescription& d : description.devices) {
        Node node;
        node.description = d;
        // find only sees nodes already added, so a parent must come earlier in the description. A
        // child always takes its parent's controller, whatever its own description says.
        if (!d.parent.empty()) {
            node.parent = tree->find(d.parent);
            node.description.controller =
                tree->nodes_[static_cast<size_t>(node.parent)].description.controller;
        }
        node.address = nextAddress[node.description.controller % 10]++;
        const size_t index = tree->nodes_.size();
        for (unsigned k = 0; k < d.model->interfaces.size(); ++k) {
            const SimUsbInterfaceModel& i = d.model->interfaces[k];
            if (i.usagePage == 0) continue;
            // hid is sized to the highest HID interface number plus one. Lower interfaces without
            // a usage page stay null, which every reader checks.
            node.hid.resize(k + 1);
            // UPS interfaces appear on the HID bus under SimUps::kHidProductId instead of the
            // model's product id.
            const uint16_t hidProduct =
                i.usage == SimUps::kUsage ? SimUps::kHidProductId : d.model->productId;
            node.hid[k] = tree->hidBus_->add(
                {hidName(node, index, k), vendorId(*d.model), hidProduct, d.model->bcdDevice, d.serial,
                 simVendorReportDescriptor(i.usagePage, i.usage, i.inputBytes, i.outputBytes)});
            const uint8_t inputBytes = i.inputBytes;
            if (i.usage == SimUps::kUsage) {
                tree->ups_[index] = SimUps::attach(node.hid[k], inputBytes);
            } else if (i.usage == SimHidScanner::kUsage) {
                tree->scanners_[index] = SimHidScanner::attach(node.hid[k]);
            } else {
                // Any other interface echoes. The reply has a zero first byte, then up to
                // inputBytes bytes copied from the output after its first byte, zero-padded: with
                // inputBytes 4, the output {0, 7, 8} answers {0, 7, 8, 0, 0}.
                node.hid[k]->setResponder([inputBytes](std::span<const uint8_t> output) {
                    std::vector<uint8_t> echo(1u + inputBytes, 0);
                    const size_t n = std::min<size_t>(inputBytes, output.size() > 0 ? output.size() - 1 : 0);
                    std::copy_n(output.begin() + 1, n, echo.begin() + 1);
                    return std::vector<std::vector<uint8_t>>{echo};
                });
            }
        }
        std::weak_ptr<SimUsbTree> weak = tree;
        const SimUsbModel* posModel = simPosModeModel(*d.model);
        // The behaviour's re-enumeration request captures the tree weakly, so it neither keeps the
        // tree alive nor queues work after the tree is gone. posModel is the model the device
        // comes back as, and a null one keeps the current model.
        node.behaviour = attachSimUsbBehaviour(*d.model, node.hid, [weak, index, posModel] {
            if (auto t = weak.lock()) t->queueReenumeration(index, posModel);
        });
        tree->nodes_.push_back(std::move(node));
    }
    // The control device and the initial HID plugging come after all nodes exist, because both
    // read the whole node list.
    tree->control_ = std::make_shared<SimUsbControlDevice>(tree);
    tree->updateHid();
    return tree;
}

// stopping_ is set under workLock_ so the worker's wait sees it. The worker then returns even if
// work remains queued, and join waits for any re-enumeration already running.
SimUsbTree::~SimUsbTree() {
    {
        std::lock_guard guard(workLock_);
        stopping_ = true;
    }
    workReady_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Locked because the worker may swap a node's model pointer during re-enumeration.
const SimUsbModel& SimUsbTree::model(size_t index) const {
    std::lock_guard guard(lock_);
    return *nodes_[index].description.model;
}

// The worker starts on the first call and then serves the queue in order until the destructor
// stops it. It runs reenumerate with workLock_ released, so new work can be queued meanwhile, and
// counts each finished item in reenumerations_.
void SimUsbTree::queueReenumeration(size_t index, const SimUsbModel* model) {
    std::lock_guard guard(workLock_);
    if (stopping_) return;
    work_.emplace_back(index, model);
    if (!worker_.joinable()) {
        worker_ = std::thread([this] {
            std::unique_lock lock(workLock_);
            for (;;) {
                workReady_.wait(lock, [this] { return stopping_ || !work_.empty(); });
                if (stopping_) return;
                const auto [device, comesBackAs] = work_.front();
                work_.pop_front();
                lock.unlock();
                reenumerate(device, comesBackAs);
                lock.lock();
                ++reenumerations_;
            }
        });
    }
    workReady_.notify_all();
}

int SimUsbTree::reenumerations() const {
    std::lock_guard guard(workLock_);
    return reenumerations_;
}

// Unplugging every HID device of the node first makes the host see it leave. After the optional
// model and product id swap, updateHid plugs back in whatever is still connected.
void SimUsbTree::reenumerate(size_t index, const SimUsbModel* model) {
    Node& node = nodes_[index];
    for (const auto& hid : node.hid)
        if (hid) hidBus_->setPlugged(hid->description().name, false);
    if (model) {
        {
            std::lock_guard guard(lock_);
            node.description.model = model;
        }
        for (const auto& hid : node.hid)
            if (hid) hid->setProductId(model->productId);
    }
    updateHid();
}

std::shared_ptr<SimHidScanner> SimUsbTree::scanner(int index) const {
    // A negative index asks for any scanner and gets the first one held; otherwise only that
    // node's scanner is returned.
    if (index < 0 && !scanners_.empty()) return scanners_.begin()->second;
    const auto it = scanners_.find(index);
    return it == scanners_.end() ? nullptr : it->second;
}

std::shared_ptr<SimUps> SimUsbTree::ups(int index) const {
    const auto it = ups_.find(index);
    return it == ups_.end() ? nullptr : it->second;
}

int SimUsbTree::find(std::string_view name) const {
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].description.name == name) return static_cast<int>(i);
    return -1;
}

bool SimUsbTree::connected(int index) const {
    std::lock_guard guard(lock_);
    // Walks from the node up through its parents. The node is connected only if every node on the
    // way is plugged, and index -1 never is.
    for (int i = index; i >= 0; i = nodes_[static_cast<size_t>(i)].parent)
        if (!nodes_[static_cast<size_t>(i)].description.plugged) return false;
    return index >= 0;
}

bool SimUsbTree::setPlugged(std::string_view name, bool plugged) {
    const int index = find(name);
    if (index < 0) return false;
    {
        std::lock_guard guard(lock_);
        nodes_[static_cast<size_t>(index)].description.plugged = plugged;
    }
    updateHid();
    return true;
}

// Recomputes the state of every node, so unplugging a hub also unplugs the HID devices of
// everything below it.
void SimUsbTree::updateHid() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const bool on = connected(static_cast<int>(i));
        for (const auto& hid : nodes_[i].hid)
            if (hid) hidBus_->setPlugged(hid->description().name, on);
    }
}

std::string SimUsbTree::listText() const {
    std::string text;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        // Root-level devices name their controller as hcd followed by its number; the others name
        // their parent device.
        const std::string hub = n.parent < 0 ? "hcd" + std::to_string(n.description.controller)
                                             : nodes_[static_cast<size_t>(n.parent)].description.name;
        text += n.description.name + " " + std::string(model(i).kind) + " on " + hub + " port " +
                std::to_string(n.description.port) + " serial " + n.description.serial +
                (connected(static_cast<int>(i)) ? " plugged\n" : " unplugged\n");
    }
    return text;
}

std::string SimUsbTree::showText(std::string_view name) const {
    const int index = find(name);
    if (index < 0) return {};
    const Node& n = nodes_[static_cast<size_t>(index)];
    const SimUsbModel& m = model(static_cast<size_t>(index));
    std::string text = "name " + n.description.name + "\nkind " + std::string(m.kind) + "\nvendor 0x" +
                       hex4(vendorId(m)) + "\nproduct 0x" + hex4(m.productId) + "\nversion 0x" +
                       hex4(m.bcdDevice) + "\nserial " + n.description.serial + "\naddress " +
                       std::to_string(n.address) + "\nstate " + (connected(index) ? "plugged" : "unplugged") +
                       "\n";
    if (m.ports) text += "ports " + std::to_string(m.ports) + "\n";
    for (unsigned k = 0; k < m.interfaces.size(); ++k) {
        const SimUsbInterfaceModel& i = m.interfaces[k];
        if (i.string.empty()) continue;
        text += "interface " + std::to_string(k) + " \"" + std::string(i.string) + "\"";
        if (k < n.hid.size() && n.hid[k]) {
            text += " hid " + n.hid[k]->description().name + " writes " +
                    std::to_string(n.hid[k]->writtenReports().size()) + " waiting reads " +
                    std::to_string(n.hid[k]->pendingReads());
        }
        text += "\n";
    }
    if (n.behaviour) text += n.behaviour->describe();
    return text;
}

// Collects every name the tree publishes: the HID bus's devices and the control device. It adds a
// host controller and a root hub for each controller some node uses (numbers taken modulo
// kMaxControllers), and one hub backend per node whose model has ports.
std::vector<std::pair<std::string, std::shared_ptr<plat::DeviceBackend>>> SimUsbTree::names() {
    auto all = hidBus_->names();
    all.emplace_back(simusb::kControlDevice, control_);
    bool controllers[usbreq::kMaxControllers] = {};
    for (const Node& n : nodes_) controllers[n.description.controller % usbreq::kMaxControllers] = true;
    for (unsigned c = 0; c < usbreq::kMaxControllers; ++c) {
        if (!controllers[c]) continue;
        all.emplace_back("HCD" + std::to_string(c),
                         std::make_shared<SimUsbHostController>(weak_from_this(), c));
        all.emplace_back(rootHubName(c), std::make_shared<SimUsbHub>(weak_from_this(), -1, c));
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].description.model->ports == 0) continue;
        all.emplace_back(hubName(i), std::make_shared<SimUsbHub>(weak_from_this(), static_cast<int>(i),
                                                                 nodes_[i].description.controller));
    }
    return all;
}

void SimUsbTree::failNext(UsbStep step, uint32_t error) {
    std::lock_guard guard(lock_);
    failures_[step].push_back(error);
}

// Failures queued by failNext for a step are handed out oldest first, one per call. 0 means none
// is queued, so the step goes ahead.
uint32_t SimUsbTree::takeFailure(UsbStep step) {
    std::lock_guard guard(lock_);
    auto& queue = failures_[step];
    if (queue.empty()) return 0;
    const uint32_t error = queue.front();
    queue.pop_front();
    return error;
}

std::string SimUsbTree::rootHubName(unsigned controller) {
    return "USB#ROOT_HUB#" + std::to_string(controller);
}

std::string SimUsbTree::hubName(size_t index) {
    return "USB#HUB#" + std::to_string(index + 1);
}

unsigned SimUsbTree::ports(int hubNode) const {
    return hubNode < 0 ? kRootPorts : nodes_[static_cast<size_t>(hubNode)].description.model->ports;
}

// The first node on that hub's port answers. Root-level nodes all have parent -1, so for the root
// hub the controller must match too. If that node is not connected, the result is -1 even if
// another node shares the port.
int SimUsbTree::connectedAt(int hubNode, unsigned controller, unsigned port) const {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        if (n.parent != hubNode || n.description.port != port) continue;
        if (hubNode < 0 && n.description.controller != controller) continue;
        return connected(static_cast<int>(i)) ? static_cast<int>(i) : -1;
    }
    return -1;
}

std::vector<uint8_t> SimUsbTree::deviceDescriptor(size_t index) const {
    const Node& n = nodes_[index];
    const SimUsbModel& m = model(index);
    const uint16_t vendor = vendorId(m);
    // The 18-byte device descriptor. Hubs carry 9 in the class byte, and each string index is 0
    // when that string is empty.
    return {18,
            usbreq::kDeviceDescriptorType,
            0x10,
            0x01,
            static_cast<uint8_t>(m.ports ? 9 : 0),
            0,
            0,
            8,
            static_cast<uint8_t>(vendor),
            static_cast<uint8_t>(vendor >> 8),
            static_cast<uint8_t>(m.productId),
            static_cast<uint8_t>(m.productId >> 8),
            static_cast<uint8_t>(m.bcdDevice),
            static_cast<uint8_t>(m.bcdDevice >> 8),
            static_cast<uint8_t>(m.manufacturer.empty() ? 0 : kManufacturerString),
            static_cast<uint8_t>(m.product.empty() ? 0 : kProductString),
            static_cast<uint8_t>(n.description.serial.empty() ? 0 : kSerialString),
            1};
}

std::vector<uint8_t> SimUsbTree::configurationDescriptor(size_t index) const {
    const SimUsbModel& m = model(index);
    // Total length and interface count are placeholders filled in at the end. A hub adds one
    // interface with one endpoint, then each HID interface adds interface, HID and endpoint
    // descriptors: one HID interface alone totals 9 + 9 + 9 + 7 = 34 bytes.
    std::vector<uint8_t> d = {9, usbreq::kConfigurationDescriptorType, 0, 0, 0, 1, 0, 0xA0, 50};
    uint8_t interfaces = 0;
    if (m.ports) {
        d.insert(d.end(), {9, usbreq::kInterfaceDescriptorType, 0, 0, 1, 9, 0, 0, 0});
        d.insert(d.end(), {7, usbreq::kEndpointDescriptorType, 0x81, 3, 1, 0, 12});
        ++interfaces;
    }
    for (unsigned k = 0; k < m.interfaces.size(); ++k) {
        const SimUsbInterfaceModel& i = m.interfaces[k];
        if (i.usagePage == 0) continue;
        const auto report = simVendorReportDescriptor(i.usagePage, i.usage, i.inputBytes, i.outputBytes);
        const uint8_t number = static_cast<uint8_t>(interfaces++);
        // The interface number counts only emitted interfaces, but its string index uses the model
        // slot k, matching stringDescriptor.
        d.insert(d.end(), {9, usbreq::kInterfaceDescriptorType, number, 0, 1, 3, 0, 0,
                           static_cast<uint8_t>(i.string.empty() ? 0 : kFirstInterfaceString + k)});
        d.insert(d.end(), {9, usbreq::kHidDescriptorType, 0x10, 0x01, 0, 1, 0x22,
                           static_cast<uint8_t>(report.size()), static_cast<uint8_t>(report.size() >> 8)});
        d.insert(d.end(),
                 {7, usbreq::kEndpointDescriptorType, static_cast<uint8_t>(0x81 + number), 3, 64, 0, 10});
    }
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    d[4] = interfaces;
    return d;
}

std::vector<uint8_t> SimUsbTree::stringDescriptor(size_t index, uint8_t number) const {
    const Node& n = nodes_[index];
    const SimUsbModel& m = model(index);
    std::string_view text;
    if (number == kManufacturerString) {
        text = m.manufacturer;
    } else if (number == kProductString) {
        text = m.product;
    } else if (number == kSerialString) {
        text = n.description.serial;
    } else if (number >= kFirstInterfaceString && number < kFirstInterfaceString + m.interfaces.size()) {
        text = m.interfaces[number - kFirstInterfaceString].string;
    }
    if (text.empty()) return {};
    // A length byte of 2 plus 2 per character, then each character as a unit with a zero high
    // byte: "AB" gives {6, type, 'A', 0, 'B', 0}. Empty or unknown strings give an empty result,
    // which the hub reports as a stall.
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), usbreq::kStringDescriptorType};
    for (char c : text) d.insert(d.end(), {static_cast<uint8_t>(c), 0});
    return d;
}

}  // namespace sim
