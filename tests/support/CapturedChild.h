// A process whose standard output and error go to a file, for tests that read what a program says
// (a line on standard error, the run script's output). Started directly (posix_spawn, no shell) with
// the given environment; killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesktest {

class CapturedChild {
  public:
    // `argv[0]` is the program's absolute path; `output` receives standard output and error.
    CapturedChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::filesystem::path& output);
    ~CapturedChild();
    CapturedChild(const CapturedChild&) = delete;
    CapturedChild& operator=(const CapturedChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void kill(int signal) const;
    // Waits for the end: its exit status (128 + the signal's number when a signal ended it), or nothing
    // when it still runs after `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    // What it wrote so far.
    std::string output() const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};

// The environment of this process, with `entries` ("NAME=value") added or replacing those of their names.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries);

// The processes of this machine whose program lies below `directory`.
std::vector<pid_t> processesRunningFrom(const std::filesystem::path& directory);

}  // namespace vesktest
