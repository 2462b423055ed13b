// The process-wide lock of the library: list changes, queue posts and trace writes run under it, and
// nothing waits while holding it. It is recursive (a queue post holds it while linkin takes it again)
// and exists from the first use to the end of the process.
#pragma once

void EnterGlobalLock();
void LeaveGlobalLock();

class GlobalLockGuard {
  public:
    GlobalLockGuard() { EnterGlobalLock(); }
    ~GlobalLockGuard() { LeaveGlobalLock(); }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
};
