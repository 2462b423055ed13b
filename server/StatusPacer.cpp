/*
 * Ask, Due and DelayMs share one record, the time of the last table and whether one was ever
 * shown, plus the set of senders waiting for the next table.
 */
#include "server/StatusPacer.h"

#include "platform/base/Clock.h"

StatusPacer::Answer StatusPacer::Ask(pid_t sender) {
    if (waiting_.empty() && DelayMs() == 0) {
        shown_ = true;
        lastShown_ = plat::tickCount64();
        return Answer::ShowNow;
    }
    // The set's insert reports false for a pid that already waits, and that request is dropped.
    return waiting_.insert(sender).second ? Answer::Later : Answer::Dropped;
}

bool StatusPacer::Due() {
    if (waiting_.empty() || DelayMs() != 0) return false;
    waiting_.clear();
    shown_ = true;
    lastShown_ = plat::tickCount64();
    return true;
}

// Before any table nothing is held back. For example, last shown at 5000 ms and now 5400 ms gives
// a due time of 6000 ms, so 600 remain.
uint64_t StatusPacer::DelayMs() const {
    if (!shown_) return 0;
    const uint64_t now = plat::tickCount64();
    const uint64_t due = lastShown_ + kPeriodMs;
    return now >= due ? 0 : due - now;
}
