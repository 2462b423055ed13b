// Label latency as a cashier feels it: from a label scanned on kivsim's simulated HID scanner (its USB
// control device, as kivsimctl usb scan does) to the client application holding the scanner having read
// it: the POSM_SCAN_DATA_AVAIL from its queue (a read that waits on the client's semaphore) and the
// label from a read of the scanner's handle, through kivlib32 and the server (KIVCTRL: the USB slot's
// HID adapter manager made the scanner's physical device of the scanner library, whose reader thread
// reads the label through the device namespace from kivsim). For where the time goes, the same first
// with the scanner library's device in this process, to the label waiting in its queue, before the
// server starts.
//
// Labels are scanned back to back (each the instant the last one was read, every thread still awake)
// and 20 ms apart (every thread asleep). Beside each label, after the same gap, the floor: a 64-byte
// SOCK_SEQPACKET round trip to a forked echo process. Each figure is the median over rounds of the
// rounds' medians and 99th percentiles, with its ratio to the floor (aim at 20 ms: median below 2 ms).
// A small harness: it runs kivsim and the server.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessPingPong.h"
#include "bench/RoundFigures.h"
#include "client/ClientApiBinding.h"
#include "core/requests/AppMessage.h"
#include "core/requests/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "plugins/scanner/USCNOEMP.h"
#include "sim/usbtree/SimUsbControl.h"
#include "tests/support/ClientQueue.h"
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

constexpr uint32_t kScanDataMessage = 0x420B;  // POSM_SCAN_DATA_AVAIL
constexpr uint32_t kScannerOnline = vesktest::onlineParam(8, 0x11, 0x4A, 4);

// The scanner reads `label`: false when kivsim refused.
bool Scan(plat::Handle control, const std::string& label) {
    std::string input(1, '\0');
    input += label;
    uint32_t bytes = 0;
    return plat::deviceIoControl(control, simusb::kScanLabel, input.data(),
                                 static_cast<uint32_t>(input.size()), nullptr, 0, &bytes, nullptr) == 0;
}

std::string LabelNumber(int n) {
    return "4006381" + std::to_string(100000 + n);
}

// Scans one label and waits until it is queued in `scanner`: its latency in microseconds, -1 when it did
// not come.
double ScanToQueue(plat::Handle control, BenchScanner& scanner, int n) {
    const std::string label = LabelNumber(n);
    const auto begin = Clock::now();
    if (!Scan(control, label)) return -1;
    std::vector<uint8_t> got;
    while (!scanner.TakeLabel(got)) {
        if (Clock::now() - begin > 5s) return -1;
        std::this_thread::yield();
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    return std::string(got.begin(), got.end()) == label ? micros : -1;
}

// Scans one label and waits until the client read it: its data message from the queue, then the label
// from the scanner's handle. Its latency in microseconds, -1 when it did not come.
double ScanToClient(plat::Handle control, int handle, int n) {
    const std::string label = LabelNumber(n);
    const auto begin = Clock::now();
    if (!Scan(control, label)) return -1;
    std::string got;
    if (!vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) {
                if (m.msg != kScanDataMessage) return false;
                char buffer[64];
                const int count = kivclient::posRead(handle, buffer, sizeof buffer);
                if (count > 0) got.assign(buffer, static_cast<size_t>(count));
                return count > 0;
            },
            5s))
        return -1;
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    return got == label ? micros : -1;
}

// Every pace of `scanOne` (label number to microseconds) after 50 labels to warm up; false when one was
// lost.
template <typename ScanOne>
bool Measure(const char* what, ProcessPingPong& floor, ScanOne scanOne) {
    int n = 0;
    for (int i = 0; i < 50; ++i) {
        if (scanOne(n++) < 0) {
            std::fprintf(stderr, "a label was lost (%s)\n", what);
            return false;
        }
    }
    for (const Pace& pace : kPaces) {
        RoundFigures labels, floors;
        for (int round = 0; round < pace.rounds; ++round) {
            for (int i = 0; i < pace.labels; ++i) {
                std::this_thread::sleep_for(pace.gap);
                floors.add(floor.tripMicros());
                std::this_thread::sleep_for(pace.gap);
                const double micros = scanOne(n++);
                if (micros < 0) {
                    std::fprintf(stderr, "a label was lost (%s)\n", what);
                    return false;
                }
                labels.add(micros);
            }
            labels.endRound();
            floors.endRound();
        }
        RoundFigures::print((std::string(what) + ", labels " + pace.what).c_str(), labels, floors);
    }
    return true;
}

// The scanner library's device in this process reads the scanner; false when it does not open or a
// label was lost.
bool MeasureToQueue(plat::Handle control, ProcessPingPong& floor) {
    BenchScanner scanner;
    std::array<uint8_t, 11> configA = USCNOEMP::kDefaultConfigA;
    const auto ready = Clock::now() + 10s;
    if (scanner.Init(kScannerPath) != 0 ||
        scanner.TellPhys(nullptr, USCP::kTellConfigA, configA.data(), 11) != 0) {
        std::fprintf(stderr, "the scanner does not open\n");
        return false;
    }
    while (!(scanner.ReaderRunning() && scanner.PendingMask() == 0) && Clock::now() < ready)
        std::this_thread::sleep_for(1ms);
    return Measure("library queue", floor, [&](int n) { return ScanToQueue(control, scanner, n); });
}

// The server reads the scanner and this process is its client; false when a step failed.
bool MeasureToClient(const vesktest::ScratchInstall& install, plat::Handle control, ProcessPingPong& floor) {
    vesktest::Child server = vesktest::startServer(install);
    if (!server.started()) {
        std::fprintf(stderr, "the server did not start\n");
        return false;
    }
    plat::setInstallRoot(install.root());
    PosArg args[] = {{"readTimeout", 1000}};
    bool measured = false;
    if (kivclient::posInitialize("SCANBENCH", "scanbench.res", 0, 0, args, 1) != 0) {
        std::fprintf(stderr, "the client could not initialise\n");
    } else if (!vesktest::awaitQueueMessage(
                   [](const QueueMsg& m) {
                       return m.msg == vesktest::kOnlineMessage && m.mp1 == kScannerOnline;
                   },
                   30s)) {
        std::fprintf(stderr, "the scanner did not come online\n");
    } else {
        PosArg where[] = {{"slotNumber", 8}, {"portNumber", 0x11}, {"deviceNumber", 0x4A}};
        const int handle = kivclient::posOpen("SCANNER", "PosScanner", where, 3);
        if (handle <= 0 || kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) < 0) {
            std::fprintf(stderr, "the scanner could not be opened and acquired\n");
        } else {
            measured = Measure("client read", floor, [&](int n) { return ScanToClient(control, handle, n); });
            kivclient::posClose(handle);
        }
    }
    kivclient::termClientApi();
    vesktest::stopServer(server, 10s);
    return measured;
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
    std::printf(
        "label scanned in kivsim; floor: 64-byte SOCK_SEQPACKET round trip to another process after the "
        "same gap\n");
    const bool measured = MeasureToQueue(control, floor) && MeasureToClient(install, control, floor);
    plat::closeHandle(control);
    plat::disconnectSimulatedTerminal();
    return measured ? 0 : 1;
}
