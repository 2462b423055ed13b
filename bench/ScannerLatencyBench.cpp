// Label latency as a cashier feels it, as far as it reaches today: from a label scanned on kivsim's
// simulated HID scanner (its USB control device, as kivsimctl usb scan does) to the label waiting in the
// scanner plug-in's queue in this process, read through the device namespace from kivsim by USCNOEMP's
// reader thread. (The rest of the way, through the server to a client's read, needs the USB slot that
// loads the plug-in.)
//
// Labels are scanned back to back (each the instant the last one arrived) and 20 ms apart (every thread
// asleep). Beside each label, after the same gap, the floor: a 64-byte SOCK_SEQPACKET round trip to a
// forked echo process. Each figure is the median over rounds of the rounds' medians and 99th
// percentiles, with its ratio to the floor (aim: median below 2 ms). A small harness: it runs kivsim.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessPingPong.h"
#include "bench/RoundFigures.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "plugins/scanner/USCNOEMP.h"
#include "sim/usb/SimUsbControl.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kScannerPath = "\\\\.\\HID#VID_F5E1&PID_4A10&MI_00#3";

class BenchScanner : public USCNOEMP {
  public:
    BenchScanner() : USCNOEMP(DeviceID{8, 0x11, 0x4A}) {}
};

struct Pace {
    const char* what;
    std::chrono::milliseconds gap;
    int rounds, labels;
};
constexpr Pace kPaces[] = {{"back to back", 0ms, 5, 200}, {"20 ms apart", 20ms, 5, 60}};

// Scans one label and waits until it is queued: its latency in microseconds, -1 when it did not come.
double ScanOne(plat::Handle control, BenchScanner& scanner, int n) {
    const std::string label = "4006381" + std::to_string(100000 + n);
    std::string input(1, '\0');
    input += label;
    uint32_t bytes = 0;
    const auto begin = Clock::now();
    if (plat::deviceIoControl(control, simusb::kScanLabel, input.data(), static_cast<uint32_t>(input.size()),
                              nullptr, 0, &bytes, nullptr) != 0)
        return -1;
    std::vector<uint8_t> got;
    while (!scanner.TakeLabel(got)) {
        if (Clock::now() - begin > 5s) return -1;
        std::this_thread::yield();
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    return std::string(got.begin(), got.end()) == label ? micros : -1;
}

}  // namespace

int main() {
    ProcessPingPong floor;  // before any thread
    if (!floor.ok()) {
        std::fprintf(stderr, "no echo process for the floor\n");
        return 1;
    }
    vesktest::ScratchInstall install{"kivsim", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    if (!kivsim.started() || plat::connectSimulatedTerminal() != 0) {
        std::fprintf(stderr, "kivsim did not start\n");
        return 1;
    }
    plat::Handle control = plat::kNullHandle;
    if (plat::createFile(std::string("\\\\.\\") + simusb::kControlDevice, 0,
                         plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, control) != 0) {
        std::fprintf(stderr, "kivsim's USB control device does not open\n");
        return 1;
    }
    int rc = 0;
    {
        BenchScanner scanner;
        std::array<uint8_t, 11> configA = USCNOEMP::kDefaultConfigA;
        const auto ready = Clock::now() + 10s;
        if (scanner.Init(kScannerPath) != 0 ||
            scanner.TellPhys(nullptr, USCP::kTellConfigA, configA.data(), 11) != 0) {
            std::fprintf(stderr, "the scanner does not open\n");
            return 1;
        }
        while (!(scanner.ReaderRunning() && scanner.PendingMask() == 0) && Clock::now() < ready)
            std::this_thread::sleep_for(1ms);
        std::printf(
            "label scanned in kivsim to the plug-in's queue; floor: 64-byte SOCK_SEQPACKET round trip "
            "to another process after the same gap\n");
        int n = 0;
        for (int i = 0; i < 50 && rc == 0; ++i)
            if (ScanOne(control, scanner, n++) < 0) rc = 1;
        for (const Pace& pace : kPaces) {
            RoundFigures labels, floors;
            for (int round = 0; round < pace.rounds && rc == 0; ++round) {
                for (int i = 0; i < pace.labels; ++i) {
                    std::this_thread::sleep_for(pace.gap);
                    floors.add(floor.tripMicros());
                    std::this_thread::sleep_for(pace.gap);
                    const double micros = ScanOne(control, scanner, n++);
                    if (micros < 0) {
                        std::fprintf(stderr, "a label was lost\n");
                        rc = 1;
                        break;
                    }
                    labels.add(micros);
                }
                labels.endRound();
                floors.endRound();
            }
            if (rc == 0) RoundFigures::print((std::string("labels ") + pace.what).c_str(), labels, floors);
        }
    }
    plat::closeHandle(control);
    plat::disconnectSimulatedTerminal();
    return rc;
}
