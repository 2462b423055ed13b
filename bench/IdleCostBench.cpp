// Idle cost: the CPU time KIVCTRL and kivsim use together over 10 s with the default terminal and no
// activity, as a share of one core (aim: below 1%). A small harness: it runs processes.
//
//   idle_cost_bench [--terminal FILE] [--kivsim-only] [--settle SECONDS]
// --terminal plays the terminal described in FILE instead of the default one; --kivsim-only starts no
// server (for a terminal whose devices the server cannot drive yet). The first window starts 2 s after
// the start, while the SIO slot's sniffer still sweeps the card's addresses (about 20 s); the idle
// figure is taken from --settle seconds after the start (default 30), once it is done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/SimulatedSystem.h"

namespace {

// The time the process's threads have run so far, in nanoseconds (the first field of each thread's
// schedstat): far finer than the clock ticks of /proc/<pid>/stat, which would round a 10 s window of a
// nearly idle process to tenths of a percent.
long long cpuNanoseconds(pid_t pid) {
    long long total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        long long ran = 0;
        if (stat >> ran) total += ran;
    }
    return error ? -1 : total;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    std::optional<std::string> terminal;
    bool kivsimOnly = false;
    long settleSeconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--terminal") == 0 && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 2;
            }
            terminal = std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        } else if (std::strcmp(argv[i], "--kivsim-only") == 0) {
            kivsimOnly = true;
        } else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) {
            settleSeconds = std::max(0L, std::strtol(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--terminal FILE] [--kivsim-only] [--settle SECONDS]\n", argv[0]);
            return 2;
        }
    }
    vesktest::ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
    if (terminal) install.writeFile("bin/terminal.kiv", *terminal);
    vesktest::Child kivsim = vesktest::startKivsim(install);
    vesktest::Child server;
    if (!kivsimOnly) server = vesktest::startServer(install);
    if (!kivsim.started() || (!kivsimOnly && !server.started())) {
        std::fprintf(stderr, "the system did not start\n");
        return 1;
    }
    constexpr auto kWindow = 10s;
    const double windowSeconds = std::chrono::duration<double>(kWindow).count();
    // The shares of one core KIVCTRL and kivsim used over the next window.
    auto measure = [&](const char* what) {
        const long long serverBefore = kivsimOnly ? 0 : cpuNanoseconds(server.pid());
        const long long kivsimBefore = cpuNanoseconds(kivsim.pid());
        std::this_thread::sleep_for(kWindow);
        const double serverShare =
            kivsimOnly ? 0.0 : (cpuNanoseconds(server.pid()) - serverBefore) / 1e9 / windowSeconds * 100.0;
        const double kivsimShare =
            (cpuNanoseconds(kivsim.pid()) - kivsimBefore) / 1e9 / windowSeconds * 100.0;
        if (kivsimOnly) {
            std::printf("%s over %.0f s: kivsim %.2f%% of one core, no server\n", what, windowSeconds,
                        kivsimShare);
        } else {
            std::printf("%s over %.0f s: KIVCTRL %.2f%%, kivsim %.2f%%, together %.2f%% of one core\n", what,
                        windowSeconds, serverShare, kivsimShare, serverShare + kivsimShare);
        }
    };
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    measure("finding the devices");
    std::this_thread::sleep_until(started + std::chrono::seconds(settleSeconds));
    measure("idle (aim: below 1%)");
    if (kivsimOnly) return 0;
    vesktest::stopServer(server, 10s);
    return 0;
}
