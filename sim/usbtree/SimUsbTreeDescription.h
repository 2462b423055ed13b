// The USB tree of a simulated terminal as its description gives it: devices by name, each of a kind of
// sim/usbtree/SimUsbModels.h, hanging on a port of a hub (another device of the tree, or the root hub of a
// host controller).
//
// Terminal description entries (sim/kivsim/TerminalDescription.h), NAME letters and digits:
//   usb.NAME          the kind: hub, terminalHub, posKeyboard, pcKeyboard (a POS keyboard still in the
//                     PC mode, which the server switches), systemKeyboard, scanner, ups, vfd or
//                     apaDisplay (the character/graphic display)
//   usb.NAME.on       the hub it hangs on: another device's NAME, or hcdN for the root hub of host
//                     controller N (0-9; default hcd0)
//   usb.NAME.port     the port of that hub, 1 to its number of ports (required)
//   usb.NAME.serial   its serial string (default: the kind's prefix and a number)
//   usb.NAME.plugged  true (default) or false: plugged in at start
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/usbtree/SimUsbModel.h"

namespace sim {

struct SimUsbDeviceDescription {
    std::string name;
    const SimUsbModel* model = nullptr;
    std::string parent;       // a device's name, or "" for a root hub
    unsigned controller = 0;  // with parent "": the host controller
    unsigned port = 0;
    std::string serial;
    bool plugged = true;
};

struct SimUsbTreeDescription {
    std::vector<SimUsbDeviceDescription> devices;  // parents before their children
};

// Collects the "usb.*" entries of a terminal description, then checks them whole.
class SimUsbTreeReader {
  public:
    // One entry: `parts` the name's parts after "usb". False with `why` when it is wrong.
    bool entry(const std::vector<std::string_view>& parts, std::string_view value, std::string& why);
    // The tree, or nothing with `error` ("usb.NAME: what is wrong").
    std::optional<SimUsbTreeDescription> finish(std::string& error);

  private:
    struct Draft {
        SimUsbDeviceDescription device;
        bool haveKind = false, haveOn = false, havePort = false, haveSerial = false, havePlugged = false;
    };
    Draft& draft(std::string_view name);
    std::vector<Draft> drafts_;
};

const SimUsbModel* findSimUsbModel(std::string_view kind);

}  // namespace sim
