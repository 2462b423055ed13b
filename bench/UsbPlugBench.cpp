// From a USB device plugged in at the simulated terminal (kivsim's USB control device) to a client
// application holding the online message of its device: the HID arrival notice, the server window's
// WM_DEVICECHANGE, the USB slot thread's wake-up, the adapter manager's settle time (30 ticks of 100 ms)
// and its enumeration pass, the device's re-initialisation and the broadcast. The floor, in the same
// plug: the arrival notice as this process receives it from the bus. Median and p99 over 20 plugs of the
// VFD display (each after its unplug was seen as offline and the terminal was idle a while), printed
// with their ratio to the floor. A small harness: it runs processes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/RoundFigures.h"
#include "client/ClientApiBinding.h"
#include "core/requests/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/hid/Hid.h"
#include "tests/support/ClientQueue.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kOffline = 0x420C;
constexpr uint32_t kDisplayParam = 8u << 24 | 0x11u << 16 | 0x24u << 8 | 2u;
constexpr int kPlugs = 20;
constexpr auto kIdleBeforePlug = 1500ms;

// The bus's arrival notices as this process sees them: the time of the last one.
class ArrivalWatch {
  public:
    bool start() {
        return plat::hidRegisterArrival(
                   [this] {
                       std::lock_guard guard(lock_);
                       last_ = Clock::now();
                       ++count_;
                       changed_.notify_all();
                   },
                   registration_) == 0;
    }
    // The time of the first notice after `seen` notices, waiting at most `limit`.
    bool after(int seen, std::chrono::milliseconds limit, Clock::time_point& at) {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, limit, [&] { return count_ > seen; })) return false;
        at = last_;
        return true;
    }
    int count() {
        std::lock_guard guard(lock_);
        return count_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    Clock::time_point last_;
    int count_ = 0;
    std::unique_ptr<plat::HidArrivalRegistration> registration_;
};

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
    PosArg args[] = {{"readTimeout", 100}};
    if (kivclient::posInitialize("PLUGBENCH", "plugbench.res", 0, 0, args, 1) != 0) {
        std::fprintf(stderr, "the client could not initialise\n");
        return 1;
    }
    auto seen = [](uint32_t msg, std::chrono::milliseconds limit) {
        return vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) { return m.msg == msg && m.mp1 == kDisplayParam; }, limit);
    };
    if (!seen(vesktest::kOnlineMessage, 30s)) {
        std::fprintf(stderr, "the display did not come online\n");
        return 1;
    }
    vesktest::TerminalHands hands;
    ArrivalWatch arrivals;
    if (plat::connectSimulatedTerminal() != 0 || !arrivals.start()) {
        std::fprintf(stderr, "the bus's notices cannot be watched\n");
        return 1;
    }
    RoundFigures online, floor;
    for (int i = 0; i < kPlugs; ++i) {
        if (!hands.plugUsb("display", false) || !seen(kOffline, 10s)) {
            std::fprintf(stderr, "the display did not go offline\n");
            return 1;
        }
        // A device plugged in at an idle terminal: the manager's passes after the last change are over.
        std::this_thread::sleep_for(kIdleBeforePlug);
        const int before = arrivals.count();
        const auto begin = Clock::now();
        Clock::time_point arrived;
        if (!hands.plugUsb("display", true)) {
            std::fprintf(stderr, "the display could not be plugged in\n");
            return 1;
        }
        if (!arrivals.after(before, 10s, arrived)) {
            std::fprintf(stderr, "no arrival notice came\n");
            return 1;
        }
        if (!seen(vesktest::kOnlineMessage, 30s)) {
            std::fprintf(stderr, "the display did not come back online (plug %d)\n%s", i + 1,
                         hands.showUsb("display").c_str());
            return 1;
        }
        online.add(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        floor.add(std::chrono::duration<double, std::micro>(arrived - begin).count());
    }
    online.endRound();
    floor.endRound();
    std::printf("plug in kivsim to online at the client (%d plugs); floor: the bus's arrival notice here\n",
                kPlugs);
    RoundFigures::print("USB display plugged to online", online, floor);

    kivclient::termClientApi();
    vesktest::stopServer(server, 10s);
    return 0;
}
