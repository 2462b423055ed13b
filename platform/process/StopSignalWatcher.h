// SIGINT, SIGTERM and SIGHUP stop the server as WM_CLOSE does: a closed terminal (SIGHUP) is a stop like
// any other, with the subsystem's shutdown and the window's socket removed. A signal handler may not post
// a message, so the signals are blocked in every thread and one thread of their own waits for them and
// posts WM_CLOSE.
#pragma once

#include <atomic>
#include <thread>

#include "platform/ui/Ui.h"

class StopSignalWatcher {
  public:
    // Blocks the stop signals in the calling thread and every thread it makes later: call it before
    // any other thread exists.
    static void BlockStopSignals();

    // Starts waiting; each stop signal posts WM_CLOSE to `window`.
    explicit StopSignalWatcher(plat::Hwnd window);
    // Stops waiting.
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

    bool ok() const { return signalFd_ >= 0 && wakeFd_ >= 0; }
    // The last stop signal taken, 0 for none: why the server stops, to be told.
    int SignalTaken() const { return signal_.load(); }

  private:
    void Run(plat::Hwnd window);

    int signalFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<int> signal_{0};
    std::thread thread_;
};
