// A client request's round trip: sendMessage(WM_COPYDATA) with a 64-byte envelope to a window of
// another process, against the floor under it, a bare SOCK_SEQPACKET ping-pong between two processes
// carrying the same bytes. Both are measured in the same run, each on its own and taking turns, and the
// ratios are printed at the end (the aim: at most 1.3 times the bare round trip).
//
// The program plays both sides: started with "--server" it runs the window, with "--echo" the bare echo
// on descriptor 3. Everything lives in a scratch runtime directory removed at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"

extern char** environ;

namespace {

using namespace plat;

constexpr size_t kEnvelope = 64;
// What our frames add around the envelope, so that the bare ping-pong moves the same bytes.
constexpr size_t kFrameHeader = 56;

// ---- the other process ----

LResult serverProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    if (message == WM_COPYDATA) return reinterpret_cast<const CopyDataStruct*>(lParam)->cbData;
    if (message == WM_DESTROY) postQuitMessage(0);
    return defWindowProc(hwnd, message, wParam, lParam);
}

int runServer() {
    registerClass("SendMessageBench", serverProc, 0);
    const Hwnd hwnd = createWindow("SendMessageBench", "bench", 0, 0, nullptr);
    std::printf("%u\n", hwnd);
    std::fflush(stdout);
    Msg msg;
    while (getMessage(msg)) dispatchMessage(msg);
    return 0;
}

int runEcho() {
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::recv(3, buffer.data(), buffer.size(), 0);
        if (n <= 0) return 0;
        if (::send(3, buffer.data(), kFrameHeader, MSG_NOSIGNAL) < 0) return 0;
    }
}

// ---- this process ----

struct Peers {
    pid_t server = -1;
    pid_t echo = -1;
    Hwnd window = 0;
    int echoFd = -1;
};
Peers gPeers;

pid_t spawnSelf(const char* role, int stdoutFd, int fd3) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string arg = role;
    char* argv[] = {self.data(), arg.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool startPeers() {
    int out[2];
    if (::pipe(out) != 0) return false;
    gPeers.server = spawnSelf("--server", out[1], -1);
    ::close(out[1]);
    char line[32] = {};
    const ssize_t n = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    if (gPeers.server < 0 || n <= 0) return false;
    gPeers.window = static_cast<Hwnd>(std::strtoul(line, nullptr, 10));

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    gPeers.echo = spawnSelf("--echo", -1, pair[1]);
    ::close(pair[1]);
    gPeers.echoFd = pair[0];
    return gPeers.window != 0 && gPeers.echo > 0;
}

void stopPeers() {
    if (gPeers.window) postMessage(gPeers.window, WM_CLOSE, 0, 0);
    if (gPeers.echoFd >= 0) ::close(gPeers.echoFd);
    for (pid_t pid : {gPeers.server, gPeers.echo}) {
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
}

bool bareRoundTrip() {
    static std::array<char, kFrameHeader + kEnvelope> request{};
    static std::array<char, 256> reply{};
    return ::send(gPeers.echoFd, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
           ::recv(gPeers.echoFd, reply.data(), reply.size(), 0) > 0;
}

bool sendRoundTrip() {
    static std::array<uint8_t, kEnvelope> envelope{};
    CopyDataStruct copy{0x1402, kEnvelope, envelope.data()};
    return sendMessage(gPeers.window, WM_COPYDATA, 0, reinterpret_cast<LParam>(&copy)) == kEnvelope;
}

void BM_BareSeqpacketRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        if (!bareRoundTrip()) {
            state.SkipWithError("echo gone");
            break;
        }
    }
}
BENCHMARK(BM_BareSeqpacketRoundTrip)->UseRealTime();

void BM_SendMessageCopyData(benchmark::State& state) {
    for (auto _ : state) {
        if (!sendRoundTrip()) {
            state.SkipWithError("send failed");
            break;
        }
    }
}
BENCHMARK(BM_SendMessageCopyData)->UseRealTime();

// The two taken turn about, so that whatever else the machine does weighs on both alike.
void alternate(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{}, send{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool bareOk = bareRoundTrip();
        const auto t1 = Clock::now();
        const bool sendOk = sendRoundTrip();
        const auto t2 = Clock::now();
        if (!bareOk || !sendOk) {
            state.SkipWithError("peer gone");
            break;
        }
        bare += t1 - t0;
        send += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0 || bare.count() == 0) return;
    state.counters["bare_ns"] = std::chrono::duration<double, std::nano>(bare).count() / n;
    state.counters["send_ns"] = std::chrono::duration<double, std::nano>(send).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(send) / std::chrono::duration<double>(bare);
}

// The usual client: a thread without windows, which nothing can be sent to while it waits.
void BM_Alternating(benchmark::State& state) {
    alternate(state);
}
BENCHMARK(BM_Alternating)->UseRealTime();

// A sender that owns a window must keep serving sends to it while it waits: it waits in poll.
void BM_AlternatingSenderOwnsWindow(benchmark::State& state) {
    static const Hwnd own = [] {
        registerClass("SendMessageBenchSender", defWindowProc, 0);
        return createWindow("SendMessageBenchSender", "sender", 0, 0, nullptr);
    }();
    if (!own) state.SkipWithError("no window");
    alternate(state);
}
BENCHMARK(BM_AlternatingSenderOwnsWindow)->UseRealTime();

// Keeps each benchmark's time per iteration and ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (auto it = run.counters.find("ratio"); it != run.counters.end()) {
                ratios[run.run_name.function_name] = it->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> ratios;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--server") == 0) return runServer();
    if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return runEcho();

    std::string scratch = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) return 1;
    ::setenv("VESK_RUNTIME_DIR", (scratch + "/run").c_str(), 1);
    ::signal(SIGPIPE, SIG_IGN);

    benchmark::Initialize(&argc, argv);
    int status = 1;
    if (startPeers()) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double bare = reporter.times["BM_BareSeqpacketRoundTrip"];
        const double send = reporter.times["BM_SendMessageCopyData"];
        if (bare > 0 && send > 0)
            std::printf("sendMessage / bare round trip, one after the other: %.2f\n", send / bare);
        for (const auto& [name, ratio] : reporter.ratios) {
            std::printf("sendMessage / bare round trip, taking turns (%s): %.2f\n", name.c_str(), ratio);
        }
        status = 0;
    } else {
        std::fprintf(stderr, "cannot start the other processes\n");
    }
    stopPeers();
    std::filesystem::remove_all(scratch);
    benchmark::Shutdown();
    return status;
}
