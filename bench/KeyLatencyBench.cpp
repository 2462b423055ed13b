// Key latency: from a key pressed on a simulated keyboard (kivsim's control device) to the client
// application holding the keyboard having read its POSM_KBD_WM_CHAR from the queue, through the server
// and kivlib32 (a read that waits on the client's semaphore). Two keyboards of the default terminal:
// the planar one (its driver and the keyboard's reader thread) and the one on the SIO card's link (the
// card's firmware, the window hand-over, the adapter's service pass and the device's link). Median and
// 99th percentile over 1,000 keys each. A small harness: it runs processes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "client/ClientApiBinding.h"
#include "core/AppMessage.h"
#include "core/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "tests/support/ClientQueue.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kOnline = vesktest::kOnlineMessage;
constexpr uint32_t kKeyMessage = 0x4202;

struct Keyboard {
    const char* what;
    int slot, port, address;
    uint32_t onlineParam() const {
        return uint32_t(slot) << 24 | uint32_t(port) << 16 | uint32_t(address) << 8 | 9u;
    }
};
constexpr Keyboard kPlanar{"planar keyboard", 0, 0, 0x81};
constexpr Keyboard kSio{"SIO keyboard", 1, 0x11, 0x10};

bool await(uint32_t msg, uint32_t mp1Mask, uint32_t mp1, std::chrono::milliseconds limit) {
    return vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) { return m.msg == msg && (m.mp1 & mp1Mask) == mp1; }, limit);
}

// Presses 1,000 keys (after 50 to warm up) and prints the figures; false when a key was lost.
bool measure(const Keyboard& keyboard, vesktest::TerminalHands& hands) {
    PosArg where[] = {
        {"slotNumber", keyboard.slot}, {"portNumber", keyboard.port}, {"deviceNumber", keyboard.address}};
    const int handle = kivclient::posOpen("KEYBOARD", "PosKeyboard", where, 3);
    if (handle <= 0 || kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) < 0) {
        std::fprintf(stderr, "the %s could not be opened and acquired\n", keyboard.what);
        return false;
    }
    constexpr int kKeys = 1000;
    std::vector<double> micros;
    micros.reserve(kKeys);
    for (int i = 0; i < kKeys + 50; ++i) {
        const uint8_t key = static_cast<uint8_t>(1 + i % 200);
        const auto begin = Clock::now();
        const bool pressed =
            keyboard.slot == 0
                ? hands.pressKey(key)
                : hands.pressSioKey(
                      {1, static_cast<uint8_t>(keyboard.port), static_cast<uint8_t>(keyboard.address)}, key);
        if (!pressed || !await(kKeyMessage, 0x00FF0000, static_cast<uint32_t>(key) << 16, 2s)) {
            std::fprintf(stderr, "key %d of the %s was lost\n", i, keyboard.what);
            return false;
        }
        if (i >= 50)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    kivclient::posClose(handle);
    std::sort(micros.begin(), micros.end());
    std::printf(
        "%s: key latency over %d keys: median %.0f us, 99th percentile %.0f us (aim: median below 2 ms)\n",
        keyboard.what, kKeys, micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
    return true;
}

}  // namespace

int main() {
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
    // Both online, in whichever order.
    bool planarOnline = false, sioOnline = false;
    const auto end = Clock::now() + 30s;
    while (!(planarOnline && sioOnline) && Clock::now() < end) {
        QueueMsg m{};
        if (kivclient::posRead(0, &m, sizeof m) != sizeof m || m.msg != kOnline) continue;
        planarOnline |= m.mp1 == kPlanar.onlineParam();
        sioOnline |= m.mp1 == kSio.onlineParam();
    }
    if (!planarOnline || !sioOnline) {
        std::fprintf(stderr, "the keyboards did not come online\n");
        return 1;
    }
    vesktest::TerminalHands hands;
    const bool measured = measure(kPlanar, hands) && measure(kSio, hands);

    kivclient::termClientApi();
    vesktest::stopServer(server, 10s);
    return measured ? 0 : 1;
}
