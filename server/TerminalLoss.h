// Losing the simulated terminal under a running server. kivsim carries every device this server has:
// the communication and NVRAM drivers and the keyboard drivers run inside it, and every file the slots,
// adapters and devices hold open there went with it. A kivsim that comes back starts its drivers and
// its hardware afresh, which the objects of this server cannot follow, so the server does not carry on:
// it reports the loss (error event 2001, with the count of devices in its minor code, and a line on
// standard error), takes every device offline (an application hears one offline message for each device
// that was online), keeps serving until every application has read its queue empty or kDrainLimitMs
// have passed, and then stops in order with exit status 1, for a supervisor to start kivsim and the
// server again (the devices are then found as at any start). A supervisor that saw kivsim end stops
// the server a few milliseconds later: that stop waits for the same end of the wait, so the
// applications still read their notices.
//
// Everything but the watch runs on the window thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui/Ui.h"

class ServerSubsystem;

class TerminalLoss {
  public:
    static constexpr uint32_t kEventTerminalLost = 2001;
    static constexpr int kExitStatus = 1;
    // How long the applications have to read their queues, and how often the server looks.
    static constexpr uint64_t kDrainLimitMs = 3000;
    static constexpr uint32_t kDrainCheckMs = 100;

    explicit TerminalLoss(ServerSubsystem& subsystem) : subsystem_(subsystem) {}
    // Ends the watch.
    ~TerminalLoss();
    TerminalLoss(const TerminalLoss&) = delete;
    TerminalLoss& operator=(const TerminalLoss&) = delete;

    // From now on the end of the connection to kivsim posts KIVCTRL_TERMINAL_LOST to `window`; posts it
    // at once when the connection has ended already. Call it only when the server connected to kivsim.
    void Watch(plat::Hwnd window);

    // KIVCTRL_TERMINAL_LOST: the report, the devices offline and the wait for the queues. True when the
    // server should stop now (nothing left to read). Nothing, and false, once the stop began or a loss
    // was taken already.
    bool OnLost(plat::Hwnd window);
    // The wait's timer: true when the server should stop now.
    bool OnTimer(plat::Hwnd window);
    // A stop was asked (WM_CLOSE, the end of the system): true while the applications still read their
    // notices, and the stop is then left to the wait's end (OnTimer); false when it may go on now.
    bool PutOffStop() const { return draining_; }
    // The stop began: no loss is taken from now on, and the wait ends.
    void Stopping(plat::Hwnd window);

    bool Lost() const { return lost_; }
    // The program's exit status: kExitStatus after a loss, else 0.
    int ExitStatus() const { return lost_ ? kExitStatus : 0; }

  private:
    bool DrainEnded() const;
    // Offline messages announced so far, taken when the connection is found gone: the loss's count is
    // what was announced after it, whichever thread told it first (a device's own reader that failed, or
    // the loss's walk over the slots).
    void NoteBreak();

    std::atomic<bool> broken_{false};
    std::atomic<uint32_t> announcedAtBreak_{0};
    ServerSubsystem& subsystem_;
    bool watching_ = false;
    bool lost_ = false;
    bool stopping_ = false;
    bool draining_ = false;  // the wait for the queues runs
    uint64_t drainDeadline_ = 0;
};
