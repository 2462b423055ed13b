// Key latency: from a key pressed on the simulated planar keyboard (kivsim's control device) to the
// client application holding the keyboard having read its POSM_KBD_WM_CHAR from the queue, through the
// keyboard driver, the planar keyboard's reader thread, the server and kivlib32 (a read that waits on
// the client's semaphore). Median and 99th percentile over 1,000 keys. A small harness: it runs
// processes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "client/ClientApiBinding.h"
#include "core/AppMessage.h"
#include "core/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kOnline = 0x420D;
constexpr uint32_t kKeyMessage = 0x4202;
constexpr uint32_t kKeyboardOnline = 0x81u << 8 | 9u;

bool await(uint32_t msg, uint32_t mp1Mask, uint32_t mp1, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        QueueMsg m{};
        const int n = kivclient::posRead(0, &m, sizeof m);
        if (n < 0) return false;
        if (n == sizeof m && m.msg == msg && (m.mp1 & mp1Mask) == mp1) return true;
    }
    return false;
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
    if (kivclient::posInitialize("KEYBENCH", "keybench.res", 0, 0, args, 1) != 0 ||
        !await(kOnline, 0xFFFFFFFF, kKeyboardOnline, 10s)) {
        std::fprintf(stderr, "the keyboard did not come online\n");
        return 1;
    }
    PosArg where[] = {{"slotNumber", 0}, {"portNumber", 0}, {"deviceNumber", 0x81}};
    const int handle = kivclient::posOpen("KEYBOARD", "PosKeyboard", where, 3);
    if (handle <= 0 || kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) < 0) {
        std::fprintf(stderr, "the keyboard could not be opened and acquired\n");
        return 1;
    }
    vesktest::TerminalHands hands;

    constexpr int kKeys = 1000;
    std::vector<double> micros;
    micros.reserve(kKeys);
    for (int i = 0; i < kKeys + 50; ++i) {
        const uint8_t key = static_cast<uint8_t>(1 + i % 200);
        const auto begin = Clock::now();
        if (!hands.pressKey(key) || !await(kKeyMessage, 0x00FF0000, static_cast<uint32_t>(key) << 16, 2s)) {
            std::fprintf(stderr, "key %d was lost\n", i);
            return 1;
        }
        if (i >= 50)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf(
        "key latency over %d keys: median %.0f us, 99th percentile %.0f us (aim: median below 2 ms)\n", kKeys,
        micros[micros.size() / 2], micros[micros.size() * 99 / 100]);

    kivclient::termClientApi();
    vesktest::stopServer(server, 10s);
    return 0;
}
