// kivsimctl's USB commands: the devices of the simulated USB tree, through kivsim's USB control device
// (sim/usbtree/SimUsbControl.h): listed and shown, plugged and unplugged, and what they send the host.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/UsbDeviceProtocol.h"
#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "sim/control/KivsimCtl.h"
#include "sim/usbtree/SimUsbControl.h"
#include "sim/usbtree/devices/SimUsbDeviceBehaviour.h"

namespace kivsimctl {

// "usb ..." without the "usb": checks the command line whole, asks kivsim's USB control device and prints
// its answer. The exit status.
int usbCommand(const plat::CommandLine& line, Operands args) {
    // Every command needs at least its word, so empty args are refused before anything is sent.
    if (args.empty())
        return line.refuse(
            "usb: a command is needed: list, show, plug, unplug, input, key, swipe, ups, scan or fail");
    const std::string_view command = args[0];
    uint32_t code = 0;
    std::string input;
    std::vector<std::string> more;  // further inputs of the same request (a swipe's later pieces)
    if (command == "list") {
        if (args.size() != 1) return line.refuse("usb list takes no operand");
        code = simusb::kList;
    } else if (command == "scan") {
        if (args.size() != 2) return line.refuse("usb scan: one LABEL is needed");
        const std::string_view label = args[1];
        // LABEL is 1 to 59 characters; the request is a zero byte followed by the label.
        if (label.empty() || label.size() > 59) return line.refuse("LABEL: 1 to 59 characters");
        input = std::string(1, '\0') + std::string(label);
        code = simusb::kScanLabel;
    } else if (command == "key" || command == "swipe") {
        // The USB POS keyboard's keys (interface 0) and card reader (interface 1).
        if (args.size() < 3)
            return line.refuse("usb " + std::string(command) + ": NAME and " +
                               (command == "key" ? "NUMBER are" : "TEXT are") + " needed");
        const std::string_view name = args[1];
        // A device name is 1 to 32 characters; the same check guards the commands below that take
        // a NAME.
        if (name.empty() || name.size() > 32)
            return line.refuse("NAME: '" + std::string(name) + "' is no device name");
        std::vector<std::vector<uint8_t>> reports;
        uint8_t interface = 0;
        // Keys go to interface 0 as a single report; NUMBER is 1 to 255 and the optional SHIFT is
        // 0 to 3.
        if (command == "key") {
            unsigned long key = 0, shift = 0;
            if (args.size() > 4) return line.refuse("usb key: NAME NUMBER [SHIFT] only");
            if (!parseNumber(args[2], key) || key < 1 || key > 255)
                return line.refuse("NUMBER: '" + std::string(args[2]) + "' is not within 1-255");
            if (args.size() == 4 && (!parseNumber(args[3], shift) || shift > 3))
                return line.refuse("SHIFT: '" + std::string(args[3]) + "' is not within 0-3");
            reports.push_back(sim::simUsbKeyReport(static_cast<uint8_t>(key), static_cast<uint8_t>(shift)));
        } else {
            const std::string_view tracks = args[2];
            if (args.size() != 3) return line.refuse("usb swipe: NAME TEXT only");
            if (tracks.empty() || tracks.size() > usbdev::kMaxSwipe)
                return line.refuse("TEXT: 1-" + std::to_string(usbdev::kMaxSwipe) + " characters");
            // A swipe may turn into several reports, all for interface 1, the card reader.
            reports = sim::simUsbSwipeReports(std::string(tracks));
            interface = 1;
        }
        // Each report becomes its own request of name, zero byte, interface byte and report bytes;
        // the first fills `input` and the rest wait in `more`, so a swipe of three reports makes
        // three calls.
        for (const auto& report : reports) {
            std::string one = std::string(name) + '\0' + static_cast<char>(interface);
            one.append(report.begin(), report.end());
            if (input.empty())
                input = std::move(one);
            else
                more.push_back(std::move(one));
        }
        code = simusb::kSendInput;
    } else if (command == "show" || command == "plug" || command == "unplug" || command == "input" ||
               command == "ups" || command == "fail") {
        if (args.size() < 2) return line.refuse("usb " + std::string(command) + ": NAME is missing");
        const std::string_view name = args[1];
        if (name.empty() || name.size() > 32)
            return line.refuse("NAME: '" + std::string(name) + "' is no device name");
        // NAME and a zero byte open every one of these requests; each command appends its own
        // bytes after them.
        input = std::string(name) + '\0';
        if (command == "input") {
            unsigned long interface = 0, byte = 0;
            std::string why;
            if (args.size() < 4) return line.refuse("usb input: INTERFACE and at least one BYTE are needed");
            if (!parseNumber(args[2], interface) || interface > 3)
                return line.refuse("INTERFACE: '" + std::string(args[2]) + "' is not within 0-3");
            // One interface byte follows the name, then each BYTE operand as a raw byte, in the
            // order given.
            input.push_back(static_cast<char>(interface));
            for (char* const text : args.subspan(3)) {
                if (!parseNumber(text, byte) || byte > 255)
                    return line.refuse("BYTE: '" + std::string(text) + "' is not within 0-255");
                input.push_back(static_cast<char>(byte));
            }
            code = simusb::kSendInput;
        } else if (command == "ups") {
            if (args.size() != 3) return line.refuse("usb ups: NAME and STATUS are needed");
            const std::string_view word = args[2];
            unsigned long status = 0;
            // The three words stand for the statuses 0, 0x01 and 0x10; any other number from 0 to
            // 255 passes through as it is.
            if (word == "online")
                status = 0;
            else if (word == "alarm")
                status = 0x01;
            else if (word == "shutdown")
                status = 0x10;
            else if (!parseNumber(args[2], status) || status > 255)
                return line.refuse("STATUS: '" + std::string(word) +
                                   "' is not online, alarm, shutdown or 0-255");
            input.push_back(static_cast<char>(status));
            code = simusb::kUpsStatus;
        } else if (command == "fail") {
            if (args.size() != 3 && args.size() != 4)
                return line.refuse("usb fail: NAME COUNT [COMMAND] only");
            unsigned long count = 0, first = 0;
            if (!parseNumber(args[2], count) || count > 1000000)
                return line.refuse("COUNT: '" + std::string(args[2]) + "' is not within 0-1000000");
            // COUNT is appended as four bytes, lowest first: 1000 becomes E8 03 00 00.
            for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<char>(count >> shift));
            if (args.size() == 4) {
                if (!parseNumber(args[3], first) || first > 255)
                    return line.refuse("COMMAND: '" + std::string(args[3]) + "' is not within 0-255");
                // The optional COMMAND adds one byte after the count.
                input.push_back(static_cast<char>(first));
            }
            code = simusb::kFailCommands;
        } else {
            if (args.size() != 2) return line.refuse("usb " + std::string(command) + ": NAME only");
            // Only show, plug and unplug are left here, and each takes NAME alone.
            code = command == "show" ? simusb::kShow : command == "plug" ? simusb::kPlug : simusb::kUnplug;
        }
    } else {
        return line.refuse("usb: '" + std::string(command) +
                           "' is no command: list, show, plug, unplug, input, key, swipe, ups, scan or fail");
    }

    // The command line is checked in full before kivsim is reached, so a refused line never
    // connects.
    if (const uint32_t error = plat::connectSimulatedTerminal()) {
        std::fprintf(
            stderr, "kivsimctl: kivsim cannot be reached (%s)\n",
            error == plat::ERROR_FILE_NOT_FOUND ? "none runs" : ("error " + std::to_string(error)).c_str());
        return kExitFailed;
    }
    // The answer buffer has kMaxText bytes; `bytes` reports how many of them were written.
    std::string text(simusb::kMaxText, '\0');
    uint32_t bytes = 0;
    plat::Handle file = plat::kNullHandle;
    // The control device is opened with no access rights asked for, sharing reads and writes.
    uint32_t error = plat::createFile(std::string("\\\\.\\") + simusb::kControlDevice, 0,
                                      plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, file);
    if (error == 0) {
        error = plat::deviceIoControl(file, code, input.data(), static_cast<uint32_t>(input.size()),
                                      text.data(), static_cast<uint32_t>(text.size()), &bytes, nullptr);
        // The later pieces go through the same handle and answer buffer, in order, and stop at the
        // first error.
        for (size_t i = 0; error == 0 && i < more.size(); ++i) {
            error = plat::deviceIoControl(file, code, more[i].data(), static_cast<uint32_t>(more[i].size()),
                                          text.data(), static_cast<uint32_t>(text.size()), &bytes, nullptr);
        }
        plat::closeHandle(file);
    }
    // The connection is dropped whether or not the requests succeeded, after the handle has been
    // closed.
    plat::disconnectSimulatedTerminal();
    // A handle still null means createFile found no control device at all; otherwise the not-found
    // error came from the request and names no such device.
    if (error == plat::ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "kivsimctl: %s\n",
                     file == plat::kNullHandle ? "the simulated terminal has no USB tree"
                                               : "no USB device of that name");
        return kExitFailed;
    }
    if (error != 0) {
        std::fprintf(stderr, "kivsimctl: %s\n",
                     error == plat::ERROR_DEVICE_NOT_CONNECTED ? "the device is unplugged"
                     : error == plat::ERROR_ACCESS_DENIED
                         ? "the simulated terminal's controls are its owner's and root's only"
                         : ("error " + std::to_string(error)).c_str());
        return kExitFailed;
    }
    // The answer is cut to the bytes reported, bounded by the buffer, so only what the device
    // wrote is printed.
    text.resize(std::min<size_t>(bytes, text.size()));
    // Only list and show return text to print; every other command prints "done".
    if (code == simusb::kList || code == simusb::kShow)
        std::fputs(text.c_str(), stdout);
    else
        std::printf("done\n");
    return 0;
}

}  // namespace kivsimctl
