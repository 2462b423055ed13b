// Idle cost: the CPU time KIVCTRL and kivsim use together over 10 s with the default terminal and no
// activity, as a share of one core (aim: below 1%). A small harness: it runs processes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

int main() {
    using namespace std::chrono_literals;
    vesktest::ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    vesktest::Child server = vesktest::startServer(install);
    if (!kivsim.started() || !server.started()) {
        std::fprintf(stderr, "the system did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(2s);  // start-up settles: the planar devices come online
    const long serverBefore = cpuTicks(server.pid());
    const long kivsimBefore = cpuTicks(kivsim.pid());
    constexpr auto kWindow = 10s;
    std::this_thread::sleep_for(kWindow);
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double serverShare = (cpuTicks(server.pid()) - serverBefore) / ticksPerSecond / 10.0 * 100.0;
    const double kivsimShare = (cpuTicks(kivsim.pid()) - kivsimBefore) / ticksPerSecond / 10.0 * 100.0;
    std::printf(
        "idle over %lld s: KIVCTRL %.2f%%, kivsim %.2f%%, together %.2f%% of one core (aim: below 1%%)\n",
        static_cast<long long>(kWindow.count()), serverShare, kivsimShare, serverShare + kivsimShare);
    vesktest::stopServer(server, 10s);
    return 0;
}
