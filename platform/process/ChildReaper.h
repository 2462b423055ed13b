// Collects the status of children nobody waits for any more, so that none stays a zombie. One thread
// per process, started on first use, polls the pidfds it was given and reaps each child as it ends.
#pragma once

#include <cstddef>
#include <memory>

namespace plat {

class ChildReaper {
  public:
    // The process's one reaper (never destroyed: children may be handed over during shut-down).
    static ChildReaper& instance();

    // Takes over a pidfd of a child of this process: the child is reaped when it ends and the
    // descriptor is closed then.
    void adopt(int pidfd);

    // Number of children handed over and not yet reaped (tests).
    size_t pendingCount() const;

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

  private:
    ChildReaper();
    struct State;
    static void run(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

// Reaps the child behind `pidfd` if it has ended, without blocking. Returns true when it has ended
// (reaped now, or already gone), with its exit code as Process.h describes it in *exitCode.
bool reapIfEnded(int pidfd, uint32_t* exitCode);

}  // namespace plat
