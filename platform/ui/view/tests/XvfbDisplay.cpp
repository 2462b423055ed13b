/*
 * Starts an Xvfb server with posix_spawn and reads the display number the server writes on a pipe
 * that the child sees as descriptor 3. It then exports that number as DISPLAY until the object is
 * destroyed, and puts back the earlier value. Child starts helper programs without waiting for
 * them and reaps them with non-blocking waitpid. pumpUntil dispatches the platform message queue
 * until a predicate holds or a steady-clock deadline passes. viewable asks for a window's map
 * state over a short-lived X connection, and screenshotPath builds a file path in the build
 * directory's screenshots folder.
 */
#include "platform/ui/view/tests/XvfbDisplay.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>

#include "platform/base/Clock.h"
#include "platform/ui/Ui.h"

// Every spawned program gets this environment as it is at spawn time, so helpers started after
// XvfbDisplay see its DISPLAY.
extern char** environ;

namespace viewtest {

namespace {

// Builds a null-terminated argv of pointers into the caller's strings, which must outlive the
// call; posix_spawnp searches PATH for argv[0]. Returns -1 when spawning fails, otherwise the
// child's pid.
pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

// Splits PATH at ':' and tests each directory joined with the program for execute permission. For
// example "/usr/bin:/bin" checks /usr/bin/Xvfb, then /bin/Xvfb. An empty entry yields the bare
// program name, which is checked relative to the working directory.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    // The loop runs while start <= size, so an empty last entry after a trailing ':' is still
    // checked once; `end` is clamped to size when no ':' remains.
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

XvfbDisplay::XvfbDisplay() {
    // Without Xvfb, pid_ stays -1, running() reports false and DISPLAY is left alone.
    if (!onPath("Xvfb")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    // Reads one byte at a time up to the newline, so "99\n" becomes the name ":99".
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    // A failed spawn or an empty number ends and reaps any server that did start, so no process is
    // left behind.
    if (pid_ <= 0 || number.empty()) {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return;
    }
    name_ = ":" + number;
    // Remembers whether DISPLAY existed and its value, so the destructor can restore or unset it.
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        savedDisplay_ = old;
    }
    ::setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
    // When the server never started, the constructor never touched DISPLAY, so there is nothing to
    // restore.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    if (hadDisplay_) {
        ::setenv("DISPLAY", savedDisplay_.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

// pid_ stays -1 when spawning fails; finished() then reports at once with status -1.
Child::Child(const std::vector<std::string>& argv) {
    pid_ = spawn(argv, nullptr);
}

// A child that was never reaped gets SIGTERM and is waited for, so it does not outlive the object.
Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// `status` is written only when the child is reaped for the first time or when it never started.
// Later calls return true and leave `status` unchanged, so keep the value from the first true.
bool Child::finished(int& status) {
    if (pid_ <= 0) {
        status = -1;
        return true;
    }
    if (reaped_) return true;
    // With WNOHANG, waitpid returns 0 while the child still runs and -1 on error; both count as
    // not finished.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    return true;
}

// `done` is checked before the deadline. A predicate that already holds therefore returns true
// even when `limit` is zero.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    plat::Msg msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A manual clock never ends a time-out: then only look, and give the X server its turn.
        if (plat::clock().isManual()) {
            plat::msgWaitForMultipleObjects({}, 0);
            std::this_thread::yield();
        } else {
            // Waits at most 20 ms for messages, which bounds how long `done` goes unchecked.
            plat::msgWaitForMultipleObjects({}, 20);
        }
        while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    }
    return true;
}

// Opens a separate connection to the display named by DISPLAY on every call and closes it before
// returning.
bool viewable(unsigned long window) {
    if (window == 0) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // A window that went meanwhile is simply not viewable: the default handler would end the process.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    const bool ok =
        XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    // XSync makes any error from the attribute request arrive while the silent handler is still
    // installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return ok;
}

std::filesystem::path screenshotPath(const std::string& name) {
    // Errors from create_directories are ignored, and the path is returned either way.
    const std::filesystem::path dir = std::filesystem::path(VESK_BUILD_DIR) / "screenshots";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir / (name + ".png");
}

}  // namespace viewtest

// fontconfig (under FLTK's text) keeps its caches until the process ends, and LeakSanitizer would count
// them: the programs that draw on a display do not report them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
