// The timers of a thread queue: set, killed and taken as WM_TIMER by the thread's loop when due.
#include "platform/ui/ThreadQueue.h"

#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/ui/ThreadQueueShared.h"

namespace plat::ui {

uint64_t ThreadQueue::setTimer(Hwnd hwnd, uint64_t timerId, uint32_t elapseMs, TimerProc proc) {
    const uint32_t period = std::max(elapseMs, USER_TIMER_MINIMUM);
    {
        std::lock_guard guard(lock_);
        if (closed_) return 0;
        if (hwnd == 0) timerId = ++nextThreadTimer_;
        const uint64_t due = tickCount64() + period;
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == timerId; });
        if (it != timers_.end()) {
            *it = Timer{hwnd, timerId, period, due, proc};
        } else {
            timers_.push_back(Timer{hwnd, timerId, period, due, proc});
        }
    }
    wake();  // a loop waiting for an earlier deadline must look again
    return timerId;
}
bool ThreadQueue::killTimer(Hwnd hwnd, uint64_t timerId) {
    std::lock_guard guard(lock_);
    const auto removed =
        std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == timerId; });
    return removed != 0;
}
TimerProc ThreadQueue::timerProc(Hwnd hwnd, uint64_t timerId) {
    std::lock_guard guard(lock_);
    for (const Timer& timer : timers_) {
        if (timer.hwnd == hwnd && timer.id == timerId) return timer.proc;
    }
    return nullptr;
}
bool ThreadQueue::takeTimer(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool remove) {
    if (!threadqueue::inRange(WM_TIMER, first, last)) return false;
    const uint64_t now = tickCount64();
    std::lock_guard guard(lock_);
    for (Timer& timer : timers_) {
        if ((filter != 0 && timer.hwnd != filter) || timer.due > now) continue;
        msg = Msg{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LParam>(timer.proc),
                  static_cast<uint32_t>(now)};
        // Once per firing however late: the next one is a whole period from now.
        if (remove) timer.due = now + timer.period;
        return true;
    }
    return false;
}
uint64_t ThreadQueue::nextTimerDue(Hwnd filter) {
    uint64_t due = UINT64_MAX;
    std::lock_guard guard(lock_);
    for (const Timer& timer : timers_) {
        if (filter == 0 || timer.hwnd == filter) due = std::min(due, timer.due);
    }
    return due;
}

}  // namespace plat::ui
