// The server's request round trip as clients see it: PosIOCtl 302 on handle 0 through kivlib32 and
// KIVCTRL, beside a raw SOCK_SEQPACKET ping-pong between two processes measured in the same run; then
// requests per second with 1, 8 and 32 client processes, and the server's resident memory with 32
// initialised clients. A small harness rather than Google Benchmark, since it runs processes.
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/ClientApiBinding.h"
#include "core/AppMessage.h"
#include "core/RequestEnvelope.h"
#include "platform/base/InstallRoot.h"
#include "platform/ui/Ui.h"
#include "tests/support/ScratchInstall.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One 64-byte message there and back between this process and a forked echo process.
class ProcessPingPong {
  public:
    ProcessPingPong() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(fds_[0]);
            char buffer[64];
            for (;;) {
                const ssize_t n = recv(fds_[1], buffer, sizeof buffer, 0);
                if (n <= 0 || send(fds_[1], buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
            }
        }
        close(fds_[1]);
    }
    ~ProcessPingPong() {
        close(fds_[0]);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }
    double roundTripNs(int trips) {
        char buffer[64] = {};
        auto trip = [&] {
            return send(fds_[0], buffer, sizeof buffer, MSG_NOSIGNAL) == 64 &&
                   recv(fds_[0], buffer, sizeof buffer, 0) == 64;
        };
        for (int i = 0; i < 200; ++i) trip();
        const auto begin = Clock::now();
        for (int i = 0; i < trips; ++i) {
            if (!trip()) return 0;
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / trips;
    }

  private:
    int fds_[2] = {-1, -1};
    pid_t child_ = -1;

  public:
    pid_t child() const { return child_; }
};

// Every thread of a process on the CPUs of `set`.
void setProcessAffinity(pid_t pid, const cpu_set_t& set) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set, &set);
    }
}

void pinProcess(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    setProcessAffinity(pid, set);
}

void pinThisThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

double ioctlRoundTripNs(int trips) {
    for (int i = 0; i < 200; ++i) kivclient::posIOCtl(0, POS_SYS_GET_VALUES, nullptr, 0);
    const auto begin = Clock::now();
    for (int i = 0; i < trips; ++i) {
        if (kivclient::posIOCtl(0, POS_SYS_GET_VALUES, nullptr, 0) < 0) return 0;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / trips;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main() {
    // The baseline first, while this process has no thread to carry into the fork.
    ProcessPingPong pingPong;

    vesktest::ScratchInstall install{"KIVCTRL", "kivclient"};
    auto startServer = [&] {
        vesktest::Child server(install, "KIVCTRL");
        if (!vesktest::eventually(
                [] { return plat::findWindow(kServerWindowClass, kServerWindowTitle) != 0; }))
            std::fprintf(stderr, "the server did not start\n");
        return server;
    };
    auto stopServer = [&](vesktest::Child& server) {
        plat::postMessage(plat::findWindow(kServerWindowClass, kServerWindowTitle), plat::WM_CLOSE, 0, 0);
        uint32_t code = 0;
        server.waitExit(5s, code);
    };
    uint32_t code = 0;

    // Resident memory with 32 initialised clients that wait; process.on makes the debug log tell when
    // each has initialised.
    install.writeFile("debug.on", "");
    install.writeFile("process.on", "");
    vesktest::Child server = startServer();
    const long idleKiB = residentKiB(server.pid());
    {
        std::vector<vesktest::Child> waiting;
        for (int i = 0; i < 32; ++i)
            waiting.emplace_back(install, "kivclient", std::vector<std::string>{"--init-and-wait"});
        const bool all = vesktest::eventually(
            [&] {
                const std::string log = install.readFile("log/kivctrl.log");
                for (const auto& child : waiting) {
                    if (log.find("pid=" + std::to_string(child.pid())) == std::string::npos) return false;
                }
                return true;
            },
            60s);
        std::printf("server resident memory      %6ld KiB idle, %6ld KiB with 32 clients%s\n", idleKiB,
                    residentKiB(server.pid()), all ? "" : " (not all initialised)");
    }
    stopServer(server);
    std::filesystem::remove(install.root() / "process.on");
    std::filesystem::remove(install.root() / "debug.on");
    server = startServer();

    plat::setInstallRoot(install.root());
    if (kivclient::posInitialize("BENCH", "bench.res", 0, 0, nullptr, 0) != 0) {
        std::fprintf(stderr, "PosInitialize failed: %d\n", errno);
        return 1;
    }
    // Where the two ends run matters more than anything they do: a wake-up on another CPU can cost ten
    // times one on the same CPU. Both the baseline and the server are measured with the same placement,
    // on one CPU and on two, in rounds of each in turn with the best of each kept, so that a busy moment
    // of the machine does not weigh on one side only.
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    constexpr int kTrips = 5'000;
    for (bool sameCpu : {true, false}) {
        if (!sameCpu && cpus.size() < 2) break;
        const int clientCpu = cpus[0];
        const int serverCpu = sameCpu ? cpus[0] : cpus[1];
        pinThisThread(clientCpu);
        pinProcess(pingPong.child(), serverCpu);
        pinProcess(server.pid(), serverCpu);
        double ioctlNs = 1e12, baselineNs = 1e12;
        for (int round = 0; round < 5; ++round) {
            baselineNs = std::min(baselineNs, pingPong.roundTripNs(kTrips));
            ioctlNs = std::min(ioctlNs, ioctlRoundTripNs(kTrips));
        }
        std::printf("%s:\n", sameCpu ? "client and server on one CPU" : "client and server on two CPUs");
        std::printf("  PosIOCtl 302 round trip   %9.0f ns\n", ioctlNs);
        std::printf("  raw SEQPACKET ping-pong   %9.0f ns (two processes)\n", baselineNs);
        std::printf("  ratio                     %9.2f x (aim <= 1.5, never above 2)\n",
                    ioctlNs / baselineNs);
    }
    kivclient::termClientApi();
    sched_setaffinity(0, sizeof allowed, &allowed);
    setProcessAffinity(server.pid(), allowed);

    // Throughput: each kivclient --loop N makes 2 N requests (a queue write and a read).
    constexpr int kLoops = 2000;
    for (int clients : {1, 8, 32}) {
        std::vector<vesktest::Child> children;
        const auto begin = Clock::now();
        for (int i = 0; i < clients; ++i)
            children.emplace_back(install, "kivclient",
                                  std::vector<std::string>{"--loop", std::to_string(kLoops)});
        bool ok = true;
        for (auto& child : children) ok = child.waitExit(120s, code) && code == 0 && ok;
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("%2d client(s)                %9.0f requests/s%s\n", clients,
                    2.0 * kLoops * clients / seconds, ok ? "" : " (a client failed)");
    }

    stopServer(server);
    return 0;
}
