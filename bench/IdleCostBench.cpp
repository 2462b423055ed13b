// Idle cost: the CPU time KIVCTRL and kivsim use together over 10 s with the default terminal and no
// activity, as a share of one core (aim: below 1%). A small harness: it runs processes.
//
//   idle_cost_bench [--terminal FILE] [--kivsim-only] [--settle SECONDS]
// --terminal plays the terminal described in FILE instead of the default one; --kivsim-only starts no
// server (for a terminal whose devices the server cannot drive yet); --settle waits that long (default 2)
// before measuring, for devices that take longer to come online.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/SimulatedSystem.h"

namespace {

// User plus system time of a process so far, in clock ticks (fields 14 and 15 of /proc/<pid>/stat).
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    std::optional<std::string> terminal;
    bool kivsimOnly = false;
    long settleSeconds = 2;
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
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));  // the devices come online
    const long serverBefore = kivsimOnly ? 0 : cpuTicks(server.pid());
    const long kivsimBefore = cpuTicks(kivsim.pid());
    constexpr auto kWindow = 10s;
    std::this_thread::sleep_for(kWindow);
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double serverShare =
        kivsimOnly ? 0.0 : (cpuTicks(server.pid()) - serverBefore) / ticksPerSecond / 10.0 * 100.0;
    const double kivsimShare = (cpuTicks(kivsim.pid()) - kivsimBefore) / ticksPerSecond / 10.0 * 100.0;
    if (kivsimOnly) {
        std::printf("idle over %lld s: kivsim %.2f%% of one core, no server (aim: below 1%% with it)\n",
                    static_cast<long long>(kWindow.count()), kivsimShare);
        return 0;
    }
    std::printf(
        "idle over %lld s: KIVCTRL %.2f%%, kivsim %.2f%%, together %.2f%% of one core (aim: below 1%%)\n",
        static_cast<long long>(kWindow.count()), serverShare, kivsimShare, serverShare + kivsimShare);
    vesktest::stopServer(server, 10s);
    return 0;
}
