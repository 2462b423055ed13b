// The server's request round trip as clients see it: PosIOCtl 302 on handle 0 with one argument
// ({"msgLimit", 0}, as a client asks for its queue's values) through kivlib32 and KIVCTRL, beside a raw
// 64-byte SOCK_SEQPACKET ping-pong between two processes measured in the same run, both as the median
// over rounds of each round's median and 99th percentile, with their ratios (aim: at most 1.2x); then
// requests per second with 1, 8 and 32 client processes, and the server's resident memory with 32
// initialised clients. Before the round trips, what each send asks first: the owner of the server's
// window from the directory of windows as last read, and as checked for changes (what the other calls
// ask), each beside one system call of nothing (getppid). A small harness rather than Google Benchmark,
// since it runs processes.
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

#include "bench/ProcessPingPong.h"
#include "bench/RoundFigures.h"
#include "client/ClientApiBinding.h"
#include "core/requests/AppMessage.h"
#include "core/requests/RequestEnvelope.h"
#include "platform/base/InstallRoot.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/WindowDirectory.h"
#include "tests/support/ScratchInstall.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// The request a client really sends: the values of its own queue (PosIOCtl 302 on handle 0) with one
// argument. Microseconds, negative when it failed.
double ioctlMicros() {
    PosArg args[] = {{"msgLimit", 0}};
    const auto begin = Clock::now();
    if (kivclient::posIOCtl(0, POS_SYS_GET_VALUES, args, 1) < 0) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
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
    // times one on the same CPU. Both the floor and the server are measured with the same placement, on
    // one CPU and on two, in rounds of each in turn, so that a busy moment of the machine weighs on both.
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    constexpr int kRounds = 7;
    constexpr int kTrips = 3'000;
    for (int i = 0; i < 500; ++i) ioctlMicros();
    {
        uint32_t error = 0;
        plat::ui::WindowDirectory* directory = plat::ui::WindowDirectory::get(error);
        const plat::Hwnd window = plat::findWindow(kServerWindowClass, kServerWindowTitle);
        for (const bool kept : {true, false}) {
            RoundFigures lookup, floor;
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kTrips; ++i) {
                    const auto begin = Clock::now();
                    ::getppid();
                    floor.add(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
                }
                for (int i = 0; i < kTrips; ++i) {
                    plat::ui::WindowOwner owner;
                    const auto begin = Clock::now();
                    if (!directory || !directory->owner(window, owner, kept)) {
                        std::fprintf(stderr, "the server's window has no owner\n");
                        return 1;
                    }
                    lookup.add(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
                }
                lookup.endRound();
                floor.endRound();
            }
            RoundFigures::print(kept ? "server's window owner, as a send" : "server's window owner, checked",
                                lookup, floor);
        }
    }
    for (bool sameCpu : {true, false}) {
        if (!sameCpu && cpus.size() < 2) break;
        const int clientCpu = cpus[0];
        const int serverCpu = sameCpu ? cpus[0] : cpus[1];
        pinThisThread(clientCpu);
        pinProcess(pingPong.child(), serverCpu);
        pinProcess(server.pid(), serverCpu);
        RoundFigures ioctl, floor;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kTrips; ++i) floor.add(pingPong.tripMicros());
            for (int i = 0; i < kTrips; ++i) {
                const double micros = ioctlMicros();
                if (micros < 0) {
                    std::fprintf(stderr, "PosIOCtl 302 failed: %d\n", errno);
                    return 1;
                }
                ioctl.add(micros);
            }
            ioctl.endRound();
            floor.endRound();
        }
        RoundFigures::print(sameCpu ? "PosIOCtl 302, one CPU" : "PosIOCtl 302, two CPUs", ioctl, floor);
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
