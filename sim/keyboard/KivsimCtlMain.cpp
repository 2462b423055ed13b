// kivsimctl: the hands at the simulated terminal, through kivsim's control device (SimControl.h).
//
//   kivsimctl [--usb] key NUMBER [SHIFT]   presses key NUMBER (1-255); SHIFT 0-3: bit 0 shift, bit 1
//                                          alternate (default 0)
//   kivsimctl [--usb] swipe TEXT           draws a card whose tracks read TEXT (";1234=5678?")
//   kivsimctl [--usb] state                prints what the system has told the keyboard
//
//   kivsimctl sio CARD PORT ADDRESS key NUMBER [SHIFT]   presses a key on the SIO keyboard there
//   kivsimctl sio CARD PORT ADDRESS close                closes the SIO cash drawer there by hand
//   kivsimctl sio CARD PORT ADDRESS flags FLAGS          sets the SIO printer's flags: bit 0 paper out,
//                                                        bit 1 cover open (0 when all is well)
//   kivsimctl sio CARD PORT ADDRESS state [BYTES]        prints the device's state and its link's
//                                                        counters; a printer's last BYTES bytes printed
//                                                        (default 256, at most 4096)
//
// --usb acts on the USB POS keyboard instead of the planar one. A device on an SIO link is named by its
// card as the terminal description numbers it (1-8), its port (0x11 or 0x22) and its address
// ("sio 1 0x11 0x10 key 5"). Numbers are decimal, or hexadecimal after "0x". kivsim of this user's
// runtime directory is reached as every process reaches it. Exit code 0 when done (a key the disabled
// keyboard ignored included: the line printed says so), 1 when kivsim or the control device refused
// (the reason on standard error), 2 for a wrong command line.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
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
        "       kivsimctl [--usb] state\n"
        "       kivsimctl sio CARD PORT ADDRESS key NUMBER [SHIFT]\n"
        "       kivsimctl sio CARD PORT ADDRESS close\n"
        "       kivsimctl sio CARD PORT ADDRESS flags FLAGS\n"
        "       kivsimctl sio CARD PORT ADDRESS state [BYTES]\n"
        "SHIFT: bit 0 shift, bit 1 alternate. FLAGS: bit 0 paper out, bit 1 cover open.\n",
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

std::string reason(uint32_t error, bool sio) {
    switch (error) {
        case plat::ERROR_DEVICE_NOT_CONNECTED:
            return sio ? "the terminal has no device there" : "the terminal has no such keyboard";
        case plat::ERROR_NOT_SUPPORTED:
            return "the device there is of another model";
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

const char* sioOutcomeText(uint32_t outcome) {
    switch (static_cast<simctl::SioOutcome>(outcome)) {
        case simctl::SioOutcome::Sent:
            return "sent on the link";
        case simctl::SioOutcome::Kept:
            return "kept: the host has not asked who the device is yet";
        case simctl::SioOutcome::KeptDropped:
            return "kept; the keyboard's buffer was full and lost its oldest key";
        case simctl::SioOutcome::Unchanged:
            return "unchanged";
    }
    return "done";
}

const char* modelText(uint8_t model) {
    switch (static_cast<simctl::SioModel>(model)) {
        case simctl::SioModel::Recording:
            return "recording";
        case simctl::SioModel::Echo:
            return "echo";
        case simctl::SioModel::Keyboard:
            return "keyboard";
        case simctl::SioModel::Display:
            return "display";
        case simctl::SioModel::Printer:
            return "printer";
        case simctl::SioModel::Drawer:
            return "drawer";
    }
    return "unknown";
}

// Bytes between quotes, printable ones as they are, the others as \xHH.
void printQuoted(const uint8_t* bytes, size_t length) {
    std::putchar('"');
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            std::putchar(c);
        } else {
            std::printf("\\x%02X", c);
        }
    }
    std::printf("\"\n");
}

void printSioState(const simctl::SioDeviceState& s, const uint8_t* printed) {
    const auto yes = [](uint8_t b) { return b ? "yes" : "no"; };
    std::printf("model %s\nidentified %s\nconnected %s\nplugged %s\n", modelText(s.model), yes(s.identified),
                yes(s.connected), yes(s.plugged));
    std::printf(
        "frames received %u\nhost faults %u\nin sequence %u\nhost repeats %u\nrejects %u\n"
        "power-on resets %u\ndata sent %u\nresends %u\nacknowledged %u\nidentifies %u\nmalformed %u\n",
        s.framesReceived, s.hostFaults, s.inSequence, s.hostRepeats, s.rejects, s.powerOnResets, s.dataSent,
        s.resends, s.acknowledged, s.identifies, s.malformed);
    switch (static_cast<simctl::SioModel>(s.model)) {
        case simctl::SioModel::Keyboard:
            std::printf("keys pressed %u\nkeys dropped %u\nkeys waiting %u\n", s.keysPressed, s.keysDropped,
                        s.keysWaiting);
            break;
        case simctl::SioModel::Display:
            std::printf("texts shown %u\ntext ", s.textsShown);
            printQuoted(s.text, std::min<size_t>(s.textLength, sizeof s.text));
            break;
        case simctl::SioModel::Printer:
            std::printf("flags 0x%02X%s%s\nbytes printed %llu\nlast printed ", s.printerFlags,
                        (s.printerFlags & 1) ? " paper out" : "", (s.printerFlags & 2) ? " cover open" : "",
                        static_cast<unsigned long long>(s.bytesPrinted));
            printQuoted(printed, s.printedLength);
            break;
        case simctl::SioModel::Drawer:
            std::printf("drawer %s\nopens %u\n", s.drawerOpen ? "open" : "closed", s.drawerOpens);
            break;
        default:
            break;
    }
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

template <class Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return {p, p + sizeof record};
}

// Connects to kivsim, makes one request and says why it failed on standard error.
bool ask(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>& output, bool sio) {
    if (const uint32_t error = plat::connectSimulatedTerminal()) {
        std::fprintf(stderr, "kivsimctl: kivsim cannot be reached (%s)\n",
                     error == plat::ERROR_FILE_NOT_FOUND ? "none runs" : reason(error, sio).c_str());
        return false;
    }
    const uint32_t error = control(code, input.data(), static_cast<uint32_t>(input.size()), output.data(),
                                   static_cast<uint32_t>(output.size()));
    plat::disconnectSimulatedTerminal();
    if (error != 0) {
        std::fprintf(stderr, "kivsimctl: %s\n", reason(error, sio).c_str());
        return false;
    }
    return true;
}

// "sio CARD PORT ADDRESS ..." without the "sio".
int sioCommand(std::span<const std::string_view> args) {
    if (args.size() < 4) return usage();
    unsigned long card = 0;
    unsigned long port = 0;
    unsigned long address = 0;
    // The views are whole arguments, so their data is terminated.
    if (!parseNumber(args[0].data(), 8, card) || card == 0 || !parseNumber(args[1].data(), 0xFF, port) ||
        !parseNumber(args[2].data(), 0x7F, address))
        return usage();
    const simctl::SioPlace place{static_cast<uint8_t>(card), static_cast<uint8_t>(port),
                                 static_cast<uint8_t>(address), 0};
    const std::string_view command = args[3];
    const auto operands = args.subspan(4);

    uint32_t code = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output(sizeof(simctl::SioResult));
    if (command == "key" && (operands.size() == 1 || operands.size() == 2)) {
        unsigned long key = 0;
        unsigned long shift = 0;
        if (!parseNumber(operands[0].data(), 255, key) || key == 0) return usage();
        if (operands.size() == 2 && !parseNumber(operands[1].data(), 3, shift)) return usage();
        code = simctl::kPressSioKey;
        input = bytesOf(simctl::SioKey{place, static_cast<uint8_t>(key), static_cast<uint8_t>(shift), {}});
    } else if (command == "close" && operands.empty()) {
        code = simctl::kCloseSioDrawer;
        input = bytesOf(place);
    } else if (command == "flags" && operands.size() == 1) {
        unsigned long flags = 0;
        if (!parseNumber(operands[0].data(), 3, flags)) return usage();
        code = simctl::kSetSioPrinterFlags;
        input = bytesOf(simctl::SioPrinterFlags{place, static_cast<uint8_t>(flags), {}});
    } else if (command == "state" && operands.size() <= 1) {
        unsigned long bytes = 256;
        if (operands.size() == 1 && !parseNumber(operands[0].data(), simctl::kMaxSioPrinted, bytes))
            return usage();
        code = simctl::kQuerySioDevice;
        input = bytesOf(simctl::SioQuery{place, static_cast<uint16_t>(bytes), 0});
        output.resize(sizeof(simctl::SioDeviceState) + bytes);
    } else {
        return usage();
    }

    if (!ask(code, input, output, true)) return kExitFailed;
    if (code == simctl::kQuerySioDevice) {
        simctl::SioDeviceState state;
        std::memcpy(&state, output.data(), sizeof state);
        state.printedLength = static_cast<uint16_t>(
            std::min<size_t>(state.printedLength, output.size() - sizeof(simctl::SioDeviceState)));
        printSioState(state, output.data() + sizeof state);
    } else {
        simctl::SioResult result;
        std::memcpy(&result, output.data(), sizeof result);
        std::printf("%s\n", sioOutcomeText(result.outcome));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "sio") return sioCommand(std::span(args).subspan(1));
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

    if (!ask(code, input, output, false)) return kExitFailed;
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
