// The window hand-over through kivsim: per iteration the adapter manager's read (function 2) and write
// (function 3), each a full 4,104-byte envelope through the device namespace, once with the drivers in
// this process (the kernel layer's devices registered in the namespace) and once in kivsim started as
// a process of its own on the default terminal with a card that answers (loopback). Beside them a raw
// SOCK_SEQPACKET ping-pong of the same 4,104 bytes, measured in the same run: "vs_seqpacket" is the
// time of one call over one socket round trip.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/SeqpacketPingPong.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/nt/ScopedKernelDevices.h"
#include "platform/registry/Registry.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/KivsimProcess.h"
#include "sim/tests/TempDir.h"

namespace {

constexpr size_t kMessage = 4104;
constexpr uint32_t kReadWindow = 0x83000008;
constexpr uint32_t kWriteWindow = 0x8300000C;

// The staged install tree beside the benchmarks' directory: <build>/root.
std::filesystem::path stagedRoot() {
    return plat::programDirectory().parent_path() / "root";
}

// The default terminal with a card that answers, written into `dir`.
std::string loopbackTerminal(const simtest::TempDir& dir) {
    std::ifstream in(stagedRoot() / "bin" / "terminal.kiv");
    std::stringstream text;
    text << in.rdbuf();
    std::string description = text.str();
    const std::string line = "card1.firmware:             none";
    if (const size_t at = description.find(line); at != std::string::npos)
        description.replace(at, line.size(), "card1.firmware: loopback");
    const std::string path = dir.file("terminal.kiv");
    std::ofstream(path) << description;
    return path;
}

double pingPongNs() {
    return SeqpacketPingPong::roundTripNs(kMessage);
}

// Iterations of function 2 then function 3 on slot 1 of the device file `file`.
void handOvers(benchmark::State& state, plat::Handle file) {
    const double baselineNs = pingPongNs();
    std::vector<uint8_t> read(kMessage, 0);
    std::vector<uint8_t> write(kMessage, 0);
    read[8] = 1;
    write[8] = 1;
    int64_t notReady = 0;
    int64_t failed = 0;
    uint32_t bytes = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (plat::deviceIoControl(file, kReadWindow, read.data(), kMessage, read.data(), kMessage, &bytes,
                                  nullptr))
            ++failed;
        if (read[4] != 0x00 || read[5] != 0x01) ++notReady;
        ++write[12];
        if (plat::deviceIoControl(file, kWriteWindow, write.data(), kMessage, write.data(), kMessage, &bytes,
                                  nullptr))
            ++failed;
    }
    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    SeqpacketPingPong::reportPerCall(state, elapsedNs, 2.0 * static_cast<double>(state.iterations()),
                                     baselineNs);
    state.counters["not_ready"] = static_cast<double>(notReady);
    if (failed != 0) state.SkipWithError("a request failed");
}

plat::Handle openCard() {
    plat::Handle file = plat::kNullHandle;
    plat::createFile("\\\\.\\KIVDCS", plat::GENERIC_READ | plat::GENERIC_WRITE,
                     plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, file);
    return file;
}

void BM_SeqpacketPingPong(benchmark::State& state) {
    SeqpacketPingPong::benchmark(state, kMessage);
}

void BM_HandOverInProcess(benchmark::State& state) {
    simtest::TempDir dir;
    plat::regSetStorePath(dir.file("registry.dat"));
    std::string error;
    const auto description = kivsim::readTerminalDescription(loopbackTerminal(dir), dir.file(""), error);
    auto host = description ? kivsim::TerminalHost::start(*description, {}, error) : nullptr;
    if (!host) {
        state.SkipWithError(error.c_str());
        plat::regSetStorePath({});
        return;
    }
    {
        const std::vector<std::string> names = host->deviceNames();
        const std::vector<std::string_view> views(names.begin(), names.end());
        nt::ScopedKernelDevices devices(host->kernel(), views);
        const plat::Handle file = openCard();
        if (file == plat::kNullHandle) {
            state.SkipWithError("the card did not open");
        } else {
            handOvers(state, file);
            plat::closeHandle(file);
        }
    }
    host.reset();
    plat::regSetStorePath({});
}

void BM_HandOverThroughKivsim(benchmark::State& state) {
    simtest::TempDir dir;
    const char* program = std::getenv("VESK_KIVSIM");
    kivsimtest::KivsimProcess kivsim(dir, program ? program : (stagedRoot() / "bin" / "kivsim").string());
    std::string said;
    if (!kivsim.start(loopbackTerminal(dir), &said)) {
        state.SkipWithError(("kivsim did not start: " + said).c_str());
        return;
    }
    if (plat::connectSimulatedTerminal(kivsim.socket()) != 0) {
        state.SkipWithError("no connection to kivsim");
        return;
    }
    const plat::Handle file = openCard();
    if (file == plat::kNullHandle) {
        state.SkipWithError("the card did not open");
    } else {
        handOvers(state, file);
        plat::closeHandle(file);
    }
    plat::disconnectSimulatedTerminal();
    kivsim.stop(SIGTERM);
}

}  // namespace

BENCHMARK(BM_SeqpacketPingPong)->UseRealTime();
BENCHMARK(BM_HandOverInProcess)->UseRealTime();
BENCHMARK(BM_HandOverThroughKivsim)->UseRealTime();

BENCHMARK_MAIN();
