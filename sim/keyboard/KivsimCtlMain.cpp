// kivsimctl: the hands at the simulated terminal, through kivsim's control device (SimControl.h).
//
//   kivsimctl [--usb] key NUMBER [SHIFT]   presses key NUMBER (1-255); SHIFT 0-3: bit 0 shift, bit 1
//                                          alternate (default 0)
//   kivsimctl [--usb] swipe TEXT           draws a card whose tracks read TEXT (";1234=5678?")
//   kivsimctl [--usb] state                prints what the system has told the keyboard
//
// --usb acts on the USB POS keyboard instead of the planar one. Numbers are decimal, or hexadecimal
// after "0x". kivsim of this user's runtime directory is reached as every process reaches it. Exit code
// 0 when done (a key the disabled keyboard ignored included: the line printed says so), 1 when kivsim
// or the control device refused (the reason on standard error), 2 for a wrong command line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "sim/host/SimulatedTerminal.h"
#include "sim/keyboard/SimControl.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usage() {
    std::fputs(
        "usage: kivsimctl [--usb] key NUMBER [SHIFT]\n"
        "       kivsimctl [--usb] swipe TEXT\n"
        "       kivsimctl [--usb] state\n",
        stderr);
    return kExitUsage;
}

bool parseNumber(const char* text, unsigned long max, unsigned long& out) {
    if (text[0] == '\0' || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    out = std::strtoul(text, &end, hex ? 16 : 10);
    return errno == 0 && *end == '\0' && out <= max;
}

std::string reason(uint32_t error) {
    switch (error) {
        case plat::ERROR_DEVICE_NOT_CONNECTED:
            return "the terminal has no such keyboard";
        case plat::ERROR_INVALID_PARAMETER:
            return "the control device refused the request";
        default:
            return "error " + std::to_string(error);
    }
}

const char* outcomeText(uint32_t outcome) {
    switch (static_cast<simctl::Outcome>(outcome)) {
        case simctl::Outcome::Delivered:
            return "delivered to a waiting read";
        case simctl::Outcome::Queued:
            return "queued";
        case simctl::Outcome::QueuedDropped:
            return "queued; the queue was full and lost its oldest event";
        case simctl::Outcome::Ignored:
            return "ignored: the keyboard is disabled";
    }
    return "done";
}

void printState(const simctl::KeyboardState& s) {
    std::printf("leds 0x%02X\nclick %u\nenabled %s\n", s.leds, s.click, s.enabled ? "yes" : "no");
    std::printf("double keys");
    for (unsigned i = 0; i < s.doubleKeyPairs; ++i)
        std::printf(" %u+%u", s.doubleKeys[2 * i], s.doubleKeys[2 * i + 1]);
    std::printf("\nqueued %u\nwaiting reads %u\ndropped %u\nignored %u\n", s.queued, s.waitingReads,
                s.dropped, s.ignored);
}

// One request to the control device: 0 or the error.
uint32_t control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen) {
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

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto keyboard = simctl::Keyboard::Planar;
    if (!args.empty() && args[0] == "--usb") {
        keyboard = simctl::Keyboard::Usb;
        args.erase(args.begin());
    }
    if (args.empty()) return usage();
    const std::string_view command = args[0];

    // The command line is checked whole before kivsim is asked anything.
    uint32_t code = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    if (command == "key" && (args.size() == 2 || args.size() == 3)) {
        unsigned long key = 0;
        unsigned long shift = 0;
        // The views are whole arguments, so their data is terminated.
        if (!parseNumber(args[1].data(), 255, key) || key == 0) return usage();
        if (args.size() == 3 && !parseNumber(args[2].data(), 3, shift)) return usage();
        const simctl::InjectKey record{static_cast<uint8_t>(keyboard), static_cast<uint8_t>(key),
                                       static_cast<uint8_t>(shift), 0};
        code = simctl::kInjectKey;
        input.assign(reinterpret_cast<const uint8_t*>(&record),
                     reinterpret_cast<const uint8_t*>(&record) + sizeof record);
        output.resize(sizeof(simctl::InjectResult));
    } else if (command == "swipe" && args.size() == 2) {
        const std::string_view text = args[1];
        if (text.empty() || text.size() > kbd::kMaxInputData) return usage();
        const uint16_t length = static_cast<uint16_t>(text.size());
        input.assign(simctl::kSwipeHeaderSize, 0);
        input[0] = static_cast<uint8_t>(keyboard);
        std::memcpy(input.data() + offsetof(simctl::InjectSwipe, length), &length, sizeof length);
        input.insert(input.end(), text.begin(), text.end());
        code = simctl::kInjectSwipe;
        output.resize(sizeof(simctl::InjectResult));
    } else if (command == "state" && args.size() == 1) {
        const simctl::KeyboardQuery query{static_cast<uint8_t>(keyboard), {}};
        code = simctl::kQueryKeyboard;
        input.assign(reinterpret_cast<const uint8_t*>(&query),
                     reinterpret_cast<const uint8_t*>(&query) + sizeof query);
        output.resize(sizeof(simctl::KeyboardState));
    } else {
        return usage();
    }

    if (const uint32_t error = plat::connectSimulatedTerminal()) {
        std::fprintf(stderr, "kivsimctl: kivsim cannot be reached (%s)\n",
                     error == plat::ERROR_FILE_NOT_FOUND ? "none runs" : reason(error).c_str());
        return kExitFailed;
    }
    const uint32_t error = control(code, input.data(), static_cast<uint32_t>(input.size()), output.data(),
                                   static_cast<uint32_t>(output.size()));
    plat::disconnectSimulatedTerminal();
    if (error != 0) {
        std::fprintf(stderr, "kivsimctl: %s\n", reason(error).c_str());
        return kExitFailed;
    }
    if (code == simctl::kQueryKeyboard) {
        simctl::KeyboardState state;
        std::memcpy(&state, output.data(), sizeof state);
        printState(state);
    } else {
        simctl::InjectResult result;
        std::memcpy(&result, output.data(), sizeof result);
        std::printf("%s\n", outcomeText(result.outcome));
    }
    return 0;
}
