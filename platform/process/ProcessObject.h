// The object behind a process handle: a child of this process, reached through its pidfd.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>

#include "platform/base/Handle.h"

namespace plat {

class ProcessObject final : public KernelObject {
  public:
    ProcessObject() = default;
    // A child that still runs when the last reference goes is handed to the ChildReaper.
    ~ProcessObject() override;
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;

    // Binds the object to a started child; the object owns the pidfd from now on.
    void attach(pid_t pid, int pidfd);

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }

    // Reaps the child if it has ended, without blocking: true once it has, with its exit code.
    bool ended(uint32_t* exitCode = nullptr);

  private:
    std::mutex lock_;
    pid_t pid_ = 0;
    int pidfd_ = -1;
    bool ended_ = false;
    uint32_t exitCode_ = 0;
};

}  // namespace plat
