// Idle cost: the CPU time KIVCTRL and kivsim use together over 10 s with the default terminal and no
// activity, as a share of one core (aim: below 0.3%), and how often their threads wake up (the context
// switches of all their threads, a second). A small harness: it runs processes.
//
//   idle_cost_bench [--terminal FILE] [--kivsim-only] [--settle SECONDS] [--threads]
// --terminal plays the terminal described in FILE instead of the default one; --kivsim-only starts no
// server (for a terminal whose devices the server cannot drive yet); --threads also prints each thread
// that woke in the idle window, with its wake-ups a second and its share of one core. The first window starts
// 2 s after the start, while the SIO slot's sniffer still sweeps the card's addresses (about 20 s); the idle
// figure is taken from --settle seconds after the start (default 30), once it is done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/SimulatedSystem.h"

namespace {

// The time the process's threads have run so far, in nanoseconds (the first field of each thread's
// schedstat): far finer than the clock ticks of /proc/<pid>/stat, which would round a 10 s window of a
// nearly idle process to tenths of a percent.
// What one thread has done so far: run time in nanoseconds and context switches (each sleep it woke
// from, and each time it was put off a CPU).
struct ThreadCounts {
    long long ranNs = 0;
    long long switches = 0;
};

ThreadCounts threadCounts(const std::filesystem::path& task) {
    ThreadCounts counts;
    std::ifstream stat(task / "schedstat");
    stat >> counts.ranNs;
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            counts.switches += std::stoll(line.substr(line.find(':') + 1));
    }
    return counts;
}

// Every thread of a process by its id.
std::map<long, ThreadCounts> processCounts(pid_t pid) {
    std::map<long, ThreadCounts> threads;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        threads[std::stol(task.path().filename().string())] = threadCounts(task.path());
    }
    return threads;
}

// The change of a process's counts over a window: the whole process's, and each thread's (a thread
// that started in the window counts from 0).
struct Window {
    ThreadCounts total;
    std::map<long, ThreadCounts> threads;
};

Window difference(const std::map<long, ThreadCounts>& before, const std::map<long, ThreadCounts>& after) {
    Window window;
    for (const auto& [tid, now] : after) {
        ThreadCounts then;
        if (auto it = before.find(tid); it != before.end()) then = it->second;
        const ThreadCounts delta{now.ranNs - then.ranNs, now.switches - then.switches};
        window.threads[tid] = delta;
        window.total.ranNs += delta.ranNs;
        window.total.switches += delta.switches;
    }
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    std::optional<std::string> terminal;
    bool kivsimOnly = false;
    bool perThread = false;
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
        } else if (std::strcmp(argv[i], "--threads") == 0) {
            perThread = true;
        } else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) {
            settleSeconds = std::max(0L, std::strtol(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--terminal FILE] [--kivsim-only] [--settle SECONDS] [--threads]\n",
                         argv[0]);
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
    // The shares of one core KIVCTRL and kivsim used over the next window, and their wake-ups.
    auto measure = [&](const char* what, bool threads) {
        const auto serverBefore = kivsimOnly ? std::map<long, ThreadCounts>{} : processCounts(server.pid());
        const auto kivsimBefore = processCounts(kivsim.pid());
        std::this_thread::sleep_for(kWindow);
        const Window serverWindow =
            kivsimOnly ? Window{} : difference(serverBefore, processCounts(server.pid()));
        const Window kivsimWindow = difference(kivsimBefore, processCounts(kivsim.pid()));
        auto share = [&](long long ns) { return ns / 1e9 / windowSeconds * 100.0; };
        auto rate = [&](long long switches) { return switches / windowSeconds; };
        const double serverShare = share(serverWindow.total.ranNs);
        const double kivsimShare = share(kivsimWindow.total.ranNs);
        if (kivsimOnly) {
            std::printf("%s over %.0f s: kivsim %.3f%% of one core (%.0f wake-ups/s), no server\n", what,
                        windowSeconds, kivsimShare, rate(kivsimWindow.total.switches));
        } else {
            std::printf(
                "%s over %.0f s: KIVCTRL %.3f%% (%.0f wake-ups/s), kivsim %.3f%% (%.0f wake-ups/s), "
                "together %.3f%% of one core\n",
                what, windowSeconds, serverShare, rate(serverWindow.total.switches), kivsimShare,
                rate(kivsimWindow.total.switches), serverShare + kivsimShare);
        }
        if (!threads) return;
        auto list = [&](const char* process, const Window& window) {
            for (const auto& [tid, counts] : window.threads) {
                if (counts.switches == 0) continue;
                std::printf("  %-8s thread %6ld: %6.1f wake-ups/s, %.3f%% of one core\n", process, tid,
                            rate(counts.switches), share(counts.ranNs));
            }
        };
        if (!kivsimOnly) list("KIVCTRL", serverWindow);
        list("kivsim", kivsimWindow);
    };
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    measure("finding the devices", false);
    std::this_thread::sleep_until(started + std::chrono::seconds(settleSeconds));
    measure("idle (aim: below 0.3%)", perThread);
    if (kivsimOnly) return 0;
    vesktest::stopServer(server, 10s);
    return 0;
}
