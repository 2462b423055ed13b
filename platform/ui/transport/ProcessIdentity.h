// Who a process is, beyond its id: ids are reused, so a record of the machine-wide tables names its
// process by id and start time (clock ticks after boot, from /proc), and a record whose process has
// ended or whose id now belongs to another process is dead.
#pragma once

#include <cstdint>

namespace plat::ui {

class ProcessIdentity {
  public:
    // The start time of a process, 0 when it does not run (or is a zombie).
    static uint64_t startTime(uint32_t pid);
    // This process's id, read once (no system call on every message).
    static uint32_t selfPid();
    // The start time of this process (read once).
    static uint64_t selfStartTime();
    // True when `pid` runs and started at `started`.
    static bool isAlive(uint32_t pid, uint64_t started);
};

}  // namespace plat::ui
