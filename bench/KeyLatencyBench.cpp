// Key latency as a cashier feels it: from a key pressed on a simulated keyboard (kivsim's control
// device) to the client application holding the keyboard having read its POSM_KBD_WM_CHAR from the
// queue, through the server and kivlib32 (a read that waits on the client's semaphore). Three keyboards
// of the default terminal: the planar one (its driver and the keyboard's reader thread), the one on the
// SIO card's link (the card's firmware, the window hand-over, the adapter's service pass and the
// device's link) and the USB POS keyboard (its HID interface's input report, read by the keyboard
// device's reader thread; aim at 20 ms: median below 2 ms).
//
// Keys are pressed back to back (each the instant the previous one was read, every thread still awake)
// and after idle gaps of 20 ms and 200 ms (a typist's pace, every thread asleep). Beside each key, after
// the same gap, the floor: a 64-byte SOCK_SEQPACKET round trip to a forked echo process, the cheapest
// wake-up of another process the machine gives at that moment. Each figure is the median over rounds of
// the rounds' medians and 99th percentiles, printed with its ratio to the floor (aim at 20 ms: median at
// most 1 ms, p99 at most 3 ms, within 5x the floor). A small harness: it runs processes.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/ProcessPingPong.h"
#include "bench/RoundFigures.h"
#include "client/ClientApiBinding.h"
#include "core/requests/AppMessage.h"
#include "core/requests/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "tests/support/ClientQueue.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kOnline = vesktest::kOnlineMessage;
constexpr uint32_t kKeyMessage = 0x4202;
constexpr int kWarmUpKeys = 50;

struct Keyboard {
    const char* what;
    int slot, port, address;
    uint32_t onlineParam() const {
        return uint32_t(slot) << 24 | uint32_t(port) << 16 | uint32_t(address) << 8 | 9u;
    }
};
constexpr Keyboard kPlanar{"planar keyboard", 0, 0, 0x81};
constexpr Keyboard kSio{"SIO keyboard", 1, 0x11, 0x10};
constexpr Keyboard kUsb{"USB keyboard", 8, 0x11, 0x1C};

// How the keys of one pace are pressed: the idle gap before each, rounds and keys per round.
struct Pace {
    const char* what;
    std::chrono::milliseconds gap;
    int rounds, keys;
};
constexpr Pace kPaces[] = {
    {"back to back", 0ms, 5, 200},
    {"20 ms apart", 20ms, 5, 60},
    {"200 ms apart", 200ms, 3, 20},
};

class KeyPresser {
  public:
    KeyPresser(const Keyboard& keyboard, vesktest::TerminalHands& hands)
        : keyboard_(keyboard), hands_(hands) {}

    // Microseconds from the press to the read of its message; negative when the key was lost.
    double press() {
        const uint8_t key = static_cast<uint8_t>(1 + next_++ % 200);
        const auto begin = Clock::now();
        const bool pressed = keyboard_.slot == 0 ? hands_.pressKey(key)
                             : keyboard_.slot == 8
                                 ? hands_.pressUsbKey("keyboard", key)
                                 : hands_.pressSioKey({1, static_cast<uint8_t>(keyboard_.port),
                                                       static_cast<uint8_t>(keyboard_.address)},
                                                      key);
        if (!pressed || !vesktest::awaitQueueMessage(
                            [&](const QueueMsg& m) {
                                return m.msg == kKeyMessage && (m.mp1 & 0x00FF0000) == uint32_t(key) << 16;
                            },
                            2s))
            return -1;
        return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    }

  private:
    const Keyboard& keyboard_;
    vesktest::TerminalHands& hands_;
    unsigned next_ = 0;
};

// Measures one keyboard at every pace; false when a key was lost.
bool measure(const Keyboard& keyboard, vesktest::TerminalHands& hands, ProcessPingPong& floor) {
    PosArg where[] = {
        {"slotNumber", keyboard.slot}, {"portNumber", keyboard.port}, {"deviceNumber", keyboard.address}};
    const int handle = kivclient::posOpen("KEYBOARD", "PosKeyboard", where, 3);
    if (handle <= 0 || kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) < 0) {
        std::fprintf(stderr, "the %s could not be opened and acquired\n", keyboard.what);
        return false;
    }
    KeyPresser presser(keyboard, hands);
    for (int i = 0; i < kWarmUpKeys; ++i) {
        if (presser.press() < 0) {
            std::fprintf(stderr, "a key of the %s was lost\n", keyboard.what);
            return false;
        }
    }
    for (const Pace& pace : kPaces) {
        RoundFigures keys, floors;
        for (int round = 0; round < pace.rounds; ++round) {
            for (int i = 0; i < pace.keys; ++i) {
                std::this_thread::sleep_for(pace.gap);
                floors.add(floor.tripMicros());
                std::this_thread::sleep_for(pace.gap);
                const double micros = presser.press();
                if (micros < 0) {
                    std::fprintf(stderr, "a key of the %s was lost\n", keyboard.what);
                    return false;
                }
                keys.add(micros);
            }
            keys.endRound();
            floors.endRound();
        }
        char what[64];
        std::snprintf(what, sizeof what, "%s, keys %s", keyboard.what, pace.what);
        RoundFigures::print(what, keys, floors);
    }
    kivclient::posClose(handle);
    return true;
}

}  // namespace

int main() {
    ProcessPingPong floor;  // before any thread
    if (!floor.ok()) {
        std::fprintf(stderr, "no echo process for the floor\n");
        return 1;
    }
    vesktest::ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    vesktest::Child server = vesktest::startServer(install);
    if (!kivsim.started() || !server.started()) {
        std::fprintf(stderr, "the system did not start\n");
        return 1;
    }
    plat::setInstallRoot(install.root());
    PosArg args[] = {{"readTimeout", 1000}};
    if (kivclient::posInitialize("KEYBENCH", "keybench.res", 0, 0, args, 1) != 0) {
        std::fprintf(stderr, "the client could not initialise\n");
        return 1;
    }
    // All online, in whichever order.
    bool planarOnline = false, sioOnline = false, usbOnline = false;
    const auto end = Clock::now() + 30s;
    while (!(planarOnline && sioOnline && usbOnline) && Clock::now() < end) {
        QueueMsg m{};
        if (kivclient::posRead(0, &m, sizeof m) != sizeof m || m.msg != kOnline) continue;
        planarOnline |= m.mp1 == kPlanar.onlineParam();
        sioOnline |= m.mp1 == kSio.onlineParam();
        usbOnline |= m.mp1 == kUsb.onlineParam();
    }
    if (!planarOnline || !sioOnline || !usbOnline) {
        std::fprintf(stderr, "the keyboards did not come online\n");
        return 1;
    }
    std::printf(
        "key press to client read; floor: 64-byte SOCK_SEQPACKET round trip to another process after "
        "the same gap\n");
    vesktest::TerminalHands hands;
    const bool measured =
        measure(kPlanar, hands, floor) && measure(kUsb, hands, floor) && measure(kSio, hands, floor);

    kivclient::termClientApi();
    vesktest::stopServer(server, 10s);
    return measured ? 0 : 1;
}
