// The Java bridge's cost as a Java application feels it: PosIOCtl 302 on handle 0 with {"msgLimit", 0}
// from Java through kivjni, kivlib32 and KIVCTRL, beside the same call made from C in the same run, as the
// median over rounds of each round's median and 99th percentile, with their ratios (aim: below 1.3).
// Rounds of the two take turns, each Java round in a Java runtime of its own after a warm-up, so that a
// busy moment of the machine weighs on both. A small harness rather than Google Benchmark, since it runs
// processes.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "bench/RoundFigures.h"
#include "client/ClientApiBinding.h"
#include "core/requests/AppMessage.h"
#include "platform/base/InstallRoot.h"
#include "tests/support/OutputChild.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 7;
constexpr int kTrips = 3'000;
constexpr int kWarmUp = 20'000;

double ioctlMicros() {
    PosArg args[] = {{"msgLimit", 0}};
    const auto begin = Clock::now();
    if (kivclient::posIOCtl(0, POS_SYS_GET_VALUES, args, 1) < 0) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// One Java round: its samples added to `figures`; false when the program failed.
bool javaRound(const vesktest::ScratchInstall& install, RoundFigures& figures) {
    const auto ran = vesktest::runProgram(
        VESK_JAVA,
        {"-Djava.library.path=" + (install.root() / "dll").string(), "-cp", VESK_JAVA_CLASSPATH,
         "com.zun.vesk.bench.JniRoundTrip", std::to_string(kWarmUp), std::to_string(kTrips)},
        install.environment(), 120s);
    if (ran.status != 0) {
        std::fprintf(stderr, "the Java round failed (%d): %s\n", ran.status, ran.err.c_str());
        return false;
    }
    std::istringstream lines(ran.out);
    double micros = 0;
    int n = 0;
    while (lines >> micros) {
        figures.add(micros);
        ++n;
    }
    figures.endRound();
    return n == kTrips;
}

}  // namespace

int main() {
    vesktest::ScratchInstall install{"KIVCTRL"};
    vesktest::Child server = vesktest::startServer(install);
    if (!server.started()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    plat::setInstallRoot(install.root());
    if (kivclient::posInitialize("CBENCH", "bench.res", 0, 0, nullptr, 0) != 0) {
        std::fprintf(stderr, "PosInitialize failed: %d\n", errno);
        return 1;
    }
    for (int i = 0; i < kWarmUp; ++i) ioctlMicros();
    RoundFigures fromJava, fromC;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kTrips; ++i) {
            const double micros = ioctlMicros();
            if (micros < 0) {
                std::fprintf(stderr, "PosIOCtl 302 failed: %d\n", errno);
                return 1;
            }
            fromC.add(micros);
        }
        fromC.endRound();
        if (!javaRound(install, fromJava)) return 1;
    }
    RoundFigures::print("PosIOCtl 302 from Java (C floor)", fromJava, fromC);
    kivclient::termClientApi();
    vesktest::stopServer(server, 10s);
    return 0;
}
