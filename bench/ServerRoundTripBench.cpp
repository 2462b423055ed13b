// The server's request round trip as clients see it: PosIOCtl 302 on handle 0 with one argument
// ({"msgLimit", 0}, as a client asks for its queue's values) through kivlib32 and KIVCTRL, beside a raw
// 64-byte SOCK_SEQPACKET ping-pong between two processes measured in the same run, both as the median
// over rounds of each round's median and 99th percentile, with their ratios (aim: at most 1.2x); then
// requests per second with 1, 8 and 32 client processes, and the server's resident memory with 32
// initialised clients; and how much a request is delayed while another peer floods the server's window
// with sends and never reads a reply (its median and 99th percentile beside the quiet round trip's, with
// the 99th percentile's delay: aim under 100 ms). Before the round trips, what each send asks first: the
// owner of the server's window from the directory of windows as last read, and as checked for changes (what
// the other calls ask), each beside one system call of nothing (getppid). A small harness rather than Google
// Benchmark, since it runs processes.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/Frame.h"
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

// A peer that floods the server's window thread with sends and never reads a reply, as a member of the
// group might: once dropped it connects again and goes on, until it is killed. Runs in a child process.
[[noreturn]] void floodForever(const sockaddr_un& address, plat::Hwnd window, uint32_t threadId) {
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        plat::ui::FrameHeader hello = plat::ui::makeFrame(plat::ui::FrameKind::Hello);
        hello.threadId = threadId;
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello) {
            if (fd >= 0) ::close(fd);
            ::usleep(1000);
            continue;
        }
        plat::ui::FrameHeader frame = plat::ui::makeFrame(plat::ui::FrameKind::Send);
        frame.hwnd = window;
        frame.message = plat::WM_QUERYENDSESSION;
        for (uint32_t seq = 1;; ++seq) {
            frame.seq = seq;
            if (::send(fd, &frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT) == sizeof frame) continue;
            if (errno != EAGAIN) break;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            if (p.revents & (POLLHUP | POLLERR)) break;
        }
        ::close(fd);
    }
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
    // A request while a peer floods the server and never reads, beside the same request in quiet
    // moments, in rounds of each in turn (the flooder stopped meanwhile, still holding what it holds).
    sched_setaffinity(0, sizeof allowed, &allowed);
    setProcessAffinity(server.pid(), allowed);
    {
        const plat::Hwnd window = plat::findWindow(kServerWindowClass, kServerWindowTitle);
        uint32_t serverPid = 0;
        const uint32_t threadId = plat::getWindowThreadProcessId(window, &serverPid);
        sockaddr_un address{};
        if (threadId == 0 || !plat::ui::Endpoint::socketAddress(serverPid, address)) {
            std::fprintf(stderr, "the server's socket is not to be found\n");
            return 1;
        }
        const pid_t flooder = ::fork();
        if (flooder == 0) floodForever(address, window, threadId);
        ::kill(flooder, SIGSTOP);
        constexpr int kFloodTrips = 1'000;
        RoundFigures flooded, quiet;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kFloodTrips; ++i) quiet.add(ioctlMicros());
            ::kill(flooder, SIGCONT);
            for (int i = 0; i < kFloodTrips; ++i) {
                const double micros = ioctlMicros();
                if (micros < 0) {
                    std::fprintf(stderr, "PosIOCtl 302 failed while a peer flooded: %d\n", errno);
                    ::kill(flooder, SIGKILL);
                    return 1;
                }
                flooded.add(micros);
            }
            ::kill(flooder, SIGSTOP);
            flooded.endRound();
            quiet.endRound();
        }
        ::kill(flooder, SIGKILL);
        ::waitpid(flooder, nullptr, 0);
        RoundFigures::print("PosIOCtl 302, a peer floods", flooded, quiet);
        std::printf("delay while a peer floods     median %8.3f ms  p99 %8.3f ms (aim: under 100 ms)\n",
                    std::max(0.0, flooded.median() - quiet.median()) / 1000,
                    std::max(0.0, flooded.p99() - quiet.p99()) / 1000);
        std::fflush(stdout);
    }
    kivclient::termClientApi();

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
