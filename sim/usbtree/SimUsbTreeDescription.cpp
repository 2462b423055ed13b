/*
 * Reads the "usb.*" entries of a terminal description into one draft per device name, then checks
 * the drafts as a whole and turns them into a tree description. entry checks each value as it
 * arrives and records which fields were given. finish requires a kind and a port for every draft
 * and places each device only after its hub. It refuses unknown or non-hub parents, ports past a
 * hub's count, taken ports, and hub chains that never reach a root hub. It then reorders the
 * devices depth first and fills in the default serials.
 */
#include "sim/usbtree/SimUsbTreeDescription.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "sim/usbtree/SimUsbModels.h"

namespace sim {

namespace {

// Controllers hcd0 to hcd9, and the two ports every root hub has.
constexpr unsigned kControllers = 10;
constexpr unsigned kRootPorts = 2;
constexpr size_t kMaxSerial = 63;

// A name is 1 to 32 ASCII letters or digits; the cast keeps isalnum from seeing a negative char.
bool isName(std::string_view s) {
    return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
    });
}

// "hcdN": the root hub of controller N.
bool rootHub(std::string_view s, unsigned& controller) {
    // Exactly four characters, so "hcd12" is no root hub here and passes as an ordinary name.
    if (s.size() != 4 || s.substr(0, 3) != "hcd" || !std::isdigit(static_cast<unsigned char>(s[3])))
        return false;
    controller = static_cast<unsigned>(s[3] - '0');
    return true;
}

}  // namespace

const SimUsbModel* findSimUsbModel(std::string_view kind) {
    for (const SimUsbModel& model : kSimUsbModels)
        if (model.kind == kind) return &model;
    return nullptr;
}

// Finds or creates the draft of a name, so all entries of one device fill the same draft; a
// repeated entry overwrites the earlier value.
SimUsbTreeReader::Draft& SimUsbTreeReader::draft(std::string_view name) {
    for (Draft& d : drafts_)
        if (d.device.name == name) return d;
    drafts_.push_back({});
    drafts_.back().device.name = std::string(name);
    return drafts_.back();
}

bool SimUsbTreeReader::entry(const std::vector<std::string_view>& parts, std::string_view value,
                             std::string& why) {
    // parts is NAME alone for the kind, or NAME and one key; any deeper name is refused.
    if (parts.empty() || parts.size() > 2 || !isName(parts[0])) {
        why = "not an entry of a terminal description (usb.NAME or usb.NAME.on, .port, .serial, .plugged)";
        return false;
    }
    unsigned controller = 0;
    if (rootHub(parts[0], controller)) {
        why = "hcd0-hcd9 name the root hubs, not a device";
        return false;
    }
    Draft& d = draft(parts[0]);
    if (parts.size() == 1) {
        // The kind is matched exactly, case included, against the kinds of kSimUsbModels.
        d.device.model = findSimUsbModel(value);
        if (!d.device.model) {
            why = "'" + std::string(value) +
                  "' is no kind: hub, terminalHub, posKeyboard, systemKeyboard, scanner, ups or vfd";
            return false;
        }
        d.haveKind = true;
        return true;
    }
    const std::string_view key = parts[1];
    if (key == "on") {
        // hcdN clears any earlier parent, so the last .on entry wins; a device with no .on entry
        // stays on controller 0's root hub.
        if (rootHub(value, controller)) {
            d.device.parent.clear();
            d.device.controller = controller;
        } else if (isName(value)) {
            d.device.parent = std::string(value);
        } else {
            why = "'" + std::string(value) + "' is neither a device's name nor hcd0-hcd9";
            return false;
        }
        d.haveOn = true;
        return true;
    }
    if (key == "port") {
        unsigned long port = 0;
        char* end = nullptr;
        const std::string text(value);
        // Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0: "0x0F" gives 15,
        // "010" gives 8; the end check refuses trailing characters.
        port = std::strtoul(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || port < 1 || port > 15) {
            why = "'" + text + "' is not a port number 1-15";
            return false;
        }
        d.device.port = static_cast<unsigned>(port);
        d.havePort = true;
        return true;
    }
    if (key == "serial") {
        // Each character must lie strictly between space and DEL, so blanks and control characters
        // are refused.
        if (value.empty() || value.size() > kMaxSerial ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
            why = "a serial is 1-63 printable characters without blanks";
            return false;
        }
        d.device.serial = std::string(value);
        d.haveSerial = true;
        return true;
    }
    if (key == "plugged") {
        if (value != "true" && value != "false") {
            why = "'" + std::string(value) + "' is neither true nor false";
            return false;
        }
        d.device.plugged = value == "true";
        d.havePlugged = true;
        return true;
    }
    why = "not an entry of a terminal description (usb.NAME or usb.NAME.on, .port, .serial, .plugged)";
    return false;
}

std::optional<SimUsbTreeDescription> SimUsbTreeReader::finish(std::string& error) {
    // byName lets a child find its hub's draft; this first pass demands a kind and a port of every
    // draft before anything is placed.
    std::map<std::string, const Draft*> byName;
    for (const Draft& d : drafts_) {
        const std::string where = "usb." + d.device.name + ": ";
        if (!d.haveKind) {
            error = where + "its kind is missing";
            return std::nullopt;
        }
        if (!d.havePort) {
            error = "usb." + d.device.name + ".port: missing";
            return std::nullopt;
        }
        byName[d.device.name] = &d;
    }
    // Parents before children; a device whose chain of hubs does not reach a root hub is refused.
    SimUsbTreeDescription tree;
    std::set<std::string> placed;
    std::set<std::pair<std::string, unsigned>> usedPorts;  // hub (or "hcdN") and port
    std::map<std::string, unsigned> serialCounts;
    // Each round places at most one device and then restarts from the first draft. Example: A on B
    // and B on hcd0, with A listed first: round one skips A and places B, round two places A. A
    // round that places nothing means the rest only hang on each other.
    while (placed.size() < drafts_.size()) {
        bool progress = false;
        for (const Draft& d : drafts_) {
            const SimUsbDeviceDescription& dev = d.device;
            if (placed.count(dev.name)) continue;
            const std::string where = "usb." + dev.name + ".on: ";
            unsigned ports = kRootPorts;
            std::string hub = "hcd" + std::to_string(dev.controller);
            if (!dev.parent.empty()) {
                auto it = byName.find(dev.parent);
                if (it == byName.end()) {
                    error = where + "no device '" + dev.parent + "' is described";
                    return std::nullopt;
                }
                // The hub check comes before the wait for placement, so a device on a non-hub
                // fails even while that parent is unplaced.
                if (it->second->device.model->ports == 0) {
                    error = where + "'" + dev.parent + "' is no hub";
                    return std::nullopt;
                }
                if (!placed.count(dev.parent)) continue;  // its hub first
                ports = it->second->device.model->ports;
                hub = dev.parent;
            }
            if (dev.controller >= kControllers) {
                error = where + "no such host controller";
                return std::nullopt;
            }
            // entry already keeps the port within 1-15; here it must also fit the hub model's own
            // port count, or 2 on a root hub.
            if (dev.port > ports) {
                error = "usb." + dev.name + ".port: " + hub + " has " + std::to_string(ports) + " ports";
                return std::nullopt;
            }
            // Root hubs are keyed "hcdN" and device hubs by name, so two devices on the same port
            // of the same hub are refused.
            if (!usedPorts.insert({hub, dev.port}).second) {
                error = "usb." + dev.name + ".port: port " + std::to_string(dev.port) + " of " + hub +
                        " is taken";
                return std::nullopt;
            }
            tree.devices.push_back(dev);
            placed.insert(dev.name);
            progress = true;
            break;  // from the first again: parents are placed before what hangs on them
        }
        if (!progress) {
            for (const Draft& d : drafts_) {
                if (!placed.count(d.device.name)) {
                    error = "usb." + d.device.name + ".on: its hubs hang on each other, never on a root hub";
                    return std::nullopt;
                }
            }
        }
    }
    // The tree's order: depth first, root hubs by controller and port, each hub's devices by port; the
    // default serials are numbered in that order.
    SimUsbTreeDescription ordered;
    std::vector<const SimUsbDeviceDescription*> pending;
    // Children of one parent, sorted by the pair of controller and port, so root-hub devices come
    // controller by controller.
    auto children = [&](const std::string& parent) {
        std::vector<const SimUsbDeviceDescription*> found;
        for (const auto& d : tree.devices)
            if (d.parent == parent) found.push_back(&d);
        std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) {
            return std::pair(a->controller, a->port) < std::pair(b->controller, b->port);
        });
        return found;
    };
    // The lambda takes itself to recurse. Each device is emitted before its children, so parents
    // precede them. A missing serial becomes the kind's prefix and 1000 plus that kind's running
    // count: the first scanner without a serial gets 1001, the next 1002. Given serials do not
    // advance the count.
    auto visit = [&](auto&& self, const SimUsbDeviceDescription& d) -> void {
        SimUsbDeviceDescription out = d;
        if (out.serial.empty())
            out.serial = std::string(d.model->serialPrefix) +
                         std::to_string(1000 + ++serialCounts[std::string(d.model->kind)]);
        ordered.devices.push_back(std::move(out));
        for (const auto* child : children(d.name)) self(self, *child);
    };
    for (const auto* root : children("")) visit(visit, *root);
    return ordered;
}

}  // namespace sim
