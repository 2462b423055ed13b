/*
 * Shared support for the window tests. A gtest global environment makes a temp directory before
 * any test and points VESK_RUNTIME_DIR at its "run" subdirectory. Probe windows pass every message
 * to the handler of the Probe kept in the window's extra word. WindowThread returns only once its
 * thread has made its window. HelperProcess spawns ui_test_helper with stdout on a pipe; readLine
 * splits that output into lines, and wait reaps the child once and keeps its status.
 */
#include "platform/ui/tests/UiTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/base/InstallRoot.h"
#include "platform/sync/Sync.h"

extern char** environ;

namespace uitest {

namespace {

std::filesystem::path gRuntimeDir;

// One scratch runtime directory for the test program, made before the first test and removed after
// the last; ctest runs each test in a process of its own, so tests never share one.
class ScratchRuntime : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-ui-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        gRuntimeDir = std::filesystem::path(pattern) / "run";
        ::setenv("VESK_RUNTIME_DIR", gRuntimeDir.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        // The "run" subdirectory is not made here; removing the mkdtemp parent takes it and
        // anything the tests wrote.
        std::filesystem::remove_all(gRuntimeDir.parent_path(), ignored);
    }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScratchRuntime);

plat::LResult probeProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    if (message == plat::WM_CREATE) {
        // Messages handled before this store find a null pointer below and go to defWindowProc.
        plat::setWindowPtr(hwnd, 0, reinterpret_cast<plat::CreateStruct*>(lParam)->createParam);
    }
    auto* probe = static_cast<Probe*>(plat::getWindowPtr(hwnd, 0));
    if (probe && probe->handler) return probe->handler(hwnd, message, wParam, lParam);
    return plat::defWindowProc(hwnd, message, wParam, lParam);
}

// Private message that ends the loop without being dispatched; join posts it to the loop thread.
constexpr uint32_t kStopLoop = plat::WM_USER + 0x3FF;

}  // namespace

std::filesystem::path runtimeDir() {
    return gRuntimeDir;
}

void registerProbeClass() {
    static std::once_flag once;
    // A failing ASSERT only returns from the lambda, so call_once still counts as done and
    // registration is not tried again.
    std::call_once(once, [] { ASSERT_EQ(plat::registerClass(kProbeClass, probeProc, 4), 0u); });
}

plat::Hwnd createProbe(Probe& probe, const char* title, plat::Hwnd parent) {
    registerProbeClass();
    return plat::createWindow(kProbeClass, title, 0, parent, &probe);
}

WindowThread::WindowThread(Probe& probe) {
    std::promise<void> ready;
    thread_ = std::thread([&] {
        hwnd_ = createProbe(probe, "window thread");
        // hwnd_ and threadId_ are set before ready, so the constructor's wait makes them readable
        // once it returns.
        threadId_ = plat::currentThreadId();
        ready.set_value();
        plat::Msg msg;
        while (plat::getMessage(msg) && msg.message != kStopLoop) {
            plat::dispatchMessage(msg);
            // Set by a handler running on this thread, so it is read right after that handler's
            // dispatch returns.
            if (stopAfterDispatch) break;
        }
    });
    ready.get_future().wait();
}

WindowThread::~WindowThread() {
    join();
}

void WindowThread::join() {
    if (!thread_.joinable()) return;
    // thread_.join returns once the loop has left, whether through this message or earlier through
    // stopAfterDispatch.
    plat::postThreadMessage(threadId_, kStopLoop, 0, 0);
    thread_.join();
}

SocketPairs::SocketPairs(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Pair 0 holds 'a', pair 1 'b', and so on, so a reader of a far end can tell which pair it
        // got.
        const char byte = static_cast<char>('a' + i);
        EXPECT_EQ(::send(fds[0], &byte, 1, MSG_NOSIGNAL), 1);
        near_.push_back(fds[0]);
        far_.push_back(fds[1]);
    }
}

SocketPairs::~SocketPairs() {
    dropFar();
    for (int fd : near_) ::close(fd);
}

void SocketPairs::dropFar() {
    for (int fd : far_) ::close(fd);
    far_.clear();
}

bool SocketPairs::farClosed(size_t index) const {
    const char byte = 'x';
    // MSG_NOSIGNAL avoids SIGPIPE, and MSG_DONTWAIT stops a full buffer from blocking; that case
    // fails with EAGAIN, not EPIPE, and gives false.
    return ::send(near_.at(index), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE;
}

plat::Hwnd startedServer(HelperProcess& server) {
    const std::string line = server.readLine();
    EXPECT_TRUE(line.starts_with("ready ")) << line;
    // "ready 12345" gives substr(6) == "12345", parsed as the handle.
    return line.starts_with("ready ") ? static_cast<plat::Hwnd>(std::stoul(line.substr(6))) : 0;
}

HelperProcess::HelperProcess(const std::vector<std::string>& args,
                             const std::optional<std::string>& runtimeDirOverride,
                             const std::vector<std::string>& runAs) {
    const std::string helper = (plat::programDirectory() / "ui_test_helper").string();
    // With runAs = {"setpriv", X}, argv becomes setpriv X helper args... posix_spawn does not
    // search PATH, so runAs.front() must be a path.
    const std::string program = runAs.empty() ? helper : runAs.front();
    std::vector<std::string> argv(runAs.begin(), runAs.end());
    argv.push_back(helper);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // Drops the inherited value only when overriding, so the child sees exactly one.
        if (runtimeDirOverride && std::string_view(*e).starts_with("VESK_RUNTIME_DIR=")) continue;
        env.emplace_back(*e);
    }
    if (runtimeDirOverride) env.push_back("VESK_RUNTIME_DIR=" + *runtimeDirOverride);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int fds[2];
    // On failure pid_ and out_ stay -1, so wait returns -1 and the destructor does nothing.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int err = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (err != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << program << ": " << err;
    }
}

HelperProcess::~HelperProcess() {
    if (pid_ > 0 && !reaped_) {
        kill();
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

std::string HelperProcess::readLine() {
    for (;;) {
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd p{out_, POLLIN, 0};
        // 20 s with no output counts as a failure and gives an empty line.
        if (::poll(&p, 1, 20'000) <= 0) {
            ADD_FAILURE() << "helper said nothing";
            return {};
        }
        char chunk[256];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        // On end of file or error, a partial last line stays in buffered_ and is never returned.
        if (n <= 0) return {};
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

int HelperProcess::wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        int status = 0;
        // Retries only when a signal interrupted the wait.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        // A child killed by SIGKILL (9) gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

void HelperProcess::kill() {
    // Once reaped, the pid may belong to another process, so it is not signaled again.
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace uitest
