/*
 * Checks numeric operands against their ranges and carries single requests to kivsim's control
 * device. number runs parseNumber, then the range check, using rangeText to word the range in
 * `why`. ask connects to the simulated terminal, makes one request through control, disconnects,
 * and turns any failure into a line on standard error through reason. The output vector's size is
 * the output length handed to the device, so callers size it before calling ask.
 */
#include "sim/control/KivsimCtl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"

namespace kivsimctl {

namespace {

// hex ranges print at least two digits each, e.g. min 0 and max 0x7F give "0x00-0x7F"; decimal
// ranges give "1-255".
std::string rangeText(const NumberOperand& what) {
    char text[48];
    if (what.hex) {
        std::snprintf(text, sizeof text, "0x%02lX-0x%02lX", what.min, what.max);
    } else {
        std::snprintf(text, sizeof text, "%lu-%lu", what.min, what.max);
    }
    return text;
}

// `missing`: what ERROR_DEVICE_NOT_CONNECTED says, when the sio flag does not tell it.
std::string reason(uint32_t error, bool sio, const char* missing = nullptr) {
    // `missing` overrides the wording for ERROR_DEVICE_NOT_CONNECTED; otherwise the sio flag picks
    // between an SIO place and a keyboard. Any unlisted error is shown by its number.
    switch (error) {
        case plat::ERROR_DEVICE_NOT_CONNECTED:
            if (missing != nullptr) return missing;
            return sio ? "the terminal has no device there" : "the terminal has no such keyboard";
        case plat::ERROR_NOT_SUPPORTED:
            return "the device there is of another model";
        case plat::ERROR_INVALID_PARAMETER:
            return "the control device refused the request";
        case plat::ERROR_ACCESS_DENIED:
            return "the simulated terminal's controls are its owner's and root's only";
        default:
            return "error " + std::to_string(error);
    }
}

// One request to the control device: 0 or the error.
uint32_t control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen) {
    // The device is opened for this one request and closed before returning; no handle outlives
    // the call.
    plat::Handle file = plat::kNullHandle;
    uint32_t error = plat::createFile(std::string("\\\\.\\") + simctl::kControlDevice,
                                      plat::GENERIC_READ | plat::GENERIC_WRITE,
                                      plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, file);
    if (error != 0) return error;
    uint32_t bytes = 0;
    error = plat::deviceIoControl(file, code, in, inLen, out, outLen, &bytes, nullptr);
    plat::closeHandle(file);
    return error;
}

}  // namespace

bool parseNumber(const char* text, unsigned long& out) {
    // Signs are refused before strtoul, which would otherwise accept a leading '-' and negate the
    // result.
    if (text[0] == '\0' || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    out = std::strtoul(text, &end, hex ? 16 : 10);
    // errno catches overflow, and the end pointer must reach the terminator past any "0x" prefix.
    // "0x1F" gives 31, while "5x" and "0x" fail.
    return errno == 0 && *end == '\0' && end != text + (hex ? 2 : 0);
}

bool number(const char* text, const NumberOperand& what, unsigned long& out, std::string& why) {
    if (!parseNumber(text, out)) {
        why = std::string(what.name) + ": '" + text + "' is not a number";
        return false;
    }
    // After parsing succeeds, the range is checked: "0" for kKey parses, but then fails as "key
    // NUMBER: '0' is not within 1-255".
    if (out < what.min || out > what.max) {
        why = std::string(what.name) + ": '" + text + "' is not within " + rangeText(what);
        return false;
    }
    return true;
}

bool ask(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>& output, bool sio,
         const char* missing) {
    // If no kivsim can be reached, the error is worded here and the control device is never
    // opened.
    if (const uint32_t error = plat::connectSimulatedTerminal()) {
        std::fprintf(stderr, "kivsimctl: kivsim cannot be reached (%s)\n",
                     error == plat::ERROR_FILE_NOT_FOUND  ? "none runs"
                     : error == plat::ERROR_ACCESS_DENIED ? "error 5"
                                                          : reason(error, sio).c_str());
        return false;
    }
    const uint32_t error = control(code, input.data(), static_cast<uint32_t>(input.size()), output.data(),
                                   static_cast<uint32_t>(output.size()));
    // The disconnect happens whether or not the request failed, before the error is reported.
    plat::disconnectSimulatedTerminal();
    if (error != 0) {
        std::fprintf(stderr, "kivsimctl: %s\n", reason(error, sio, missing).c_str());
        return false;
    }
    return true;
}

}  // namespace kivsimctl
