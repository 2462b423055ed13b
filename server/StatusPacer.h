// How often the status table is written for the users of the group. Every member may ask for the
// status, but each table is dozens of lines on the server's standard output (the journal) and in its
// debug file: a member that asks in a loop would fill both. A member's request is shown at once when no
// member's table was written in the last second; else it waits for the end of that second, and one table
// then answers every request that waited. A sender has at most one request waiting: the rest are dropped.
// The server's own user and root are not paced. Times come from the platform clock (tests step it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>

class StatusPacer {
  public:
    static constexpr uint64_t kPeriodMs = 1000;

    enum class Answer {
        ShowNow,  // write the table now
        Later,    // it waits: the caller has the timer fire after DelayMs()
        Dropped,  // this sender already has one waiting
    };

    // A member's status request from the process `sender`.
    Answer Ask(pid_t sender);
    // The timer fired: true when the waiting requests are due now (the caller writes one table); false
    // when none waits or it is not yet time (then the timer stays, DelayMs() from now).
    bool Due();
    // Milliseconds until the waiting requests are due (0 when they are).
    uint64_t DelayMs() const;
    bool Waiting() const { return !waiting_.empty(); }

  private:
    bool shown_ = false;
    uint64_t lastShown_ = 0;
    std::set<pid_t> waiting_;
};
