// What the window and message tests share: a scratch runtime directory for the whole test program, a
// probe window class whose procedure runs a handler the test gives it, a thread that owns a probe
// window and runs a message loop, and the helper program started as a second process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Ui.h"

namespace uitest {

// The scratch runtime directory (VESK_RUNTIME_DIR) of this test program.
std::filesystem::path runtimeDir();

// A window's handler: the probe class calls it for every message; it answers through defWindowProc
// when not set. The probe is given as createParam and kept in the window's only extra word, as the
// system's own classes keep their block.
struct Probe {
    std::function<plat::LResult(plat::Hwnd, uint32_t, plat::WParam, plat::LParam)> handler;
};
inline constexpr const char* kProbeClass = "UiTestProbe";
// Registers the probe class once; 4 extra bytes.
void registerProbeClass();
// A probe window of the calling thread.
plat::Hwnd createProbe(Probe& probe, const char* title = "probe", plat::Hwnd parent = 0);

// A thread that owns a probe window and runs getMessage/dispatchMessage until it is stopped, or until a
// handler sets `stopAfterDispatch` (then it leaves right after that message, without pumping again).
class WindowThread {
  public:
    explicit WindowThread(Probe& probe);
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    plat::Hwnd hwnd() const { return hwnd_; }
    uint32_t threadId() const { return threadId_; }
    void join();
    bool stopAfterDispatch = false;

  private:
    std::thread thread_;
    plat::Hwnd hwnd_ = 0;
    uint32_t threadId_ = 0;
};

// Socket pairs whose far ends a test sends along with a message. Each near end starts with one byte
// waiting for the far end ('a', 'b', ...); once every copy of a far end is closed (ours dropped with
// dropFar), a send on its near end fails: farClosed.
class SocketPairs {
  public:
    explicit SocketPairs(size_t count);
    ~SocketPairs();
    SocketPairs(const SocketPairs&) = delete;
    SocketPairs& operator=(const SocketPairs&) = delete;
    const std::vector<int>& far() const { return far_; }
    void dropFar();
    bool farClosed(size_t index) const;

  private:
    std::vector<int> near_;
    std::vector<int> far_;
};

// The helper program (ui_test_helper beside the test binary) as a child process; its stdout comes back
// through a pipe. Killed and reaped on destruction when still running.
class HelperProcess {
  public:
    // `runAs` (when not empty) is a command the helper runs under, e.g. setpriv with another user.
    explicit HelperProcess(const std::vector<std::string>& args,
                           const std::optional<std::string>& runtimeDirOverride = std::nullopt,
                           const std::vector<std::string>& runAs = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    pid_t pid() const { return pid_; }
    // The next line of its output without the line end; empty when it ended first. The wait is bounded
    // only as a guard against a hung child.
    std::string readLine();
    // Its exit status (or 128 + signal).
    int wait();
    void kill();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    bool reaped_ = false;
    int status_ = 0;
};

// The helper's message that it answers with wParam * 2 + lParam (see UiTestHelper.cpp).
inline constexpr uint32_t kParams = plat::WM_USER + 1;

// The window handle a helper started as "server" says it made ("ready <hwnd>"); 0 when it said otherwise.
plat::Hwnd startedServer(HelperProcess& server);

}  // namespace uitest
