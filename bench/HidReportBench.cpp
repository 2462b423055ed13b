// A HID input report from kivsim's scanner to a reader in this process: the reader's read is pending,
// it writes a command and the scanner answers with an input report (its echo), which ends the read. The
// time from the write to the read's end, one report every 2 ms (a scanner's pace, not a tight loop),
// beside a SOCK_SEQPACKET round trip of the same 65 bytes measured in the same rounds: medians and 99th
// percentiles of 7 rounds of 200 reports, as ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/RoundFigures.h"
#include "bench/SeqpacketPingPong.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/hid/Hid.h"
#include "platform/sync/Sync.h"
#include "sim/kivsim/tests/KivsimProcess.h"
#include "sim/tests/TempDir.h"

namespace {

constexpr const char* kScanner = "\\\\.\\HID#VID_F5E1&PID_4A10&MI_00#3";
constexpr size_t kReport = 65;
constexpr int kRounds = 7;
constexpr int kSamples = 200;

double microsSince(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main() {
    simtest::TempDir dir;
    const auto root = plat::programDirectory().parent_path() / "root";
    const char* program = std::getenv("VESK_KIVSIM");
    kivsimtest::KivsimProcess kivsim(dir, program ? program : (root / "bin" / "kivsim").string());
    std::string said;
    if (!kivsim.start((root / "bin" / "terminal.kiv").string(), &said)) {
        std::fprintf(stderr, "hid_report_bench: kivsim did not start: %s\n", said.c_str());
        return 1;
    }
    if (plat::connectSimulatedTerminal(kivsim.socket()) != 0) {
        std::fprintf(stderr, "hid_report_bench: no connection to kivsim\n");
        return 1;
    }
    plat::Handle scanner = plat::kNullHandle;
    if (plat::createFile(kScanner, plat::GENERIC_READ | plat::GENERIC_WRITE,
                         plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, true, scanner) != 0) {
        std::fprintf(stderr, "hid_report_bench: the scanner did not open\n");
        return 1;
    }
    SeqpacketPingPong floor(kReport);
    plat::Overlapped ov;
    plat::createEvent(nullptr, true, false, ov.event);
    std::vector<char> command(kReport, 'c'), report(kReport);
    std::vector<uint8_t> ping(kReport, 'p');
    command[0] = 0;
    RoundFigures subject, base;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kSamples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            uint32_t bytes = 0;
            if (plat::hidReadFile(scanner, report.data(), kReport, &bytes, &ov) != plat::ERROR_IO_PENDING) {
                ++failed;
                continue;
            }
            const auto begin = std::chrono::steady_clock::now();
            const uint32_t wrote = plat::hidWriteFile(scanner, command.data(), kReport, &bytes, nullptr);
            const uint32_t read = plat::getOverlappedResult(scanner, ov, bytes, true);
            subject.add(microsSince(begin));
            failed += wrote != 0 || read != 0 || bytes != kReport;

            const auto floorBegin = std::chrono::steady_clock::now();
            if (!floor.roundTrip(ping)) ++failed;
            base.add(microsSince(floorBegin));
        }
        subject.endRound();
        base.endRound();
    }
    RoundFigures::print("HID report through kivsim", subject, base);
    plat::closeHandle(scanner);
    plat::closeHandle(ov.event);
    plat::disconnectSimulatedTerminal();
    kivsim.stop(SIGTERM);
    if (failed != 0) {
        std::fprintf(stderr, "hid_report_bench: %d reports failed\n", failed);
        return 1;
    }
    return 0;
}
