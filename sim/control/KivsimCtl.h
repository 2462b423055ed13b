// What kivsimctl's command families share (KivsimCtlMain.cpp dispatches to them): the operands as the
// command line gives them, the request to kivsim's control device (SimControl.h) with why it failed, and
// one entry per family: the keyboards (KeyboardCommands.cpp), the devices on the SIO links
// (SioCommands.cpp), the serial cash drawer (DrawerCommands.cpp) and the USB tree (UsbCommands.cpp).
// Each entry checks its command line whole before kivsim is asked anything, and answers the exit status.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/CommandLine.h"
#include "sim/control/SimControl.h"

namespace kivsimctl {

// kivsim or the control device refused (the reason on standard error).
constexpr int kExitFailed = 1;

using Operands = std::span<char* const>;

// An operand and what it must be, for the message when it is not.
struct NumberOperand {
    const char* name;  // "key NUMBER"
    unsigned long min;
    unsigned long max;
    bool hex;  // the range is told in hexadecimal
};

// A key of a POS keyboard, on the planar or the USB keyboard or on an SIO link.
inline constexpr NumberOperand kKey{"key NUMBER", 1, 255, false};
inline constexpr NumberOperand kShift{"SHIFT", 0, 3, false};

// A number, decimal or hexadecimal after "0x", nothing else around it; no sign.
bool parseNumber(const char* text, unsigned long& out);
// The operand as `what` wants it; else `why` names it and says what it must be.
bool number(const char* text, const NumberOperand& what, unsigned long& out, std::string& why);

// What a command line asks of the control device.
struct Request {
    uint32_t code = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
};

template <class Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return {p, p + sizeof record};
}

// Connects to kivsim, makes one request and says why it failed on standard error. `sio`: the request
// names a device on an SIO link; `missing`: what ERROR_DEVICE_NOT_CONNECTED says when the sio flag does
// not tell it.
bool ask(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>& output, bool sio,
         const char* missing = nullptr);

// "key ...", "swipe ..." or "state" for one keyboard.
int keyboardCommand(const plat::CommandLine& line, Operands args, simctl::Keyboard keyboard);
// "sio CARD PORT ADDRESS COMMAND ..." without the "sio".
int sioCommand(const plat::CommandLine& line, Operands args);
// "drawer COMMAND ..." without the "drawer".
int drawerCommand(const plat::CommandLine& line, Operands args);
// "usb ..." without the "usb": asks kivsim's USB control device instead.
int usbCommand(const plat::CommandLine& line, Operands args);

}  // namespace kivsimctl
