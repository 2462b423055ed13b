// What the view's tests share: a virtual X server (Xvfb) of their own on a free display number, started
// for the test and ended with it, the helper programs a test drives it with (xdotool), and a loop that
// pumps the window layer until something holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace viewtest {

// Whether a program can be found on PATH.
bool onPath(const std::string& program);

// Starts Xvfb on a display number it picks itself (-displayfd) and points DISPLAY at it; ends it (and
// puts DISPLAY back) when the object goes. running() is false when it could not start.
class XvfbDisplay {
  public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
    std::string savedDisplay_;
    bool hadDisplay_ = false;
};

// A program started without waiting for it (argv[0] found on PATH); finished() reaps it.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // True once it ended; `status` then holds its exit status.
    bool finished(int& status);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Pumps the calling thread's window-layer queue (dispatching what comes) until `done` holds or `limit`
// passes; answers `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether an X window (0: none) is mapped and viewable on the display DISPLAY names.
bool viewable(unsigned long window);

// Where a test leaves its screenshot: the build folder's "screenshots" directory.
std::filesystem::path screenshotPath(const std::string& name);

}  // namespace viewtest
