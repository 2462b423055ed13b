// A program run as a child process with its standard output and standard error each on a pipe of its
// own (so that neither is a terminal), read as they come; killed and reaped when the object goes. For
// tests of what a program writes and where.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesktest {

class OutputChild {
  public:
    // Starts `program` with `args` (argv[0] added) and `environment` ("NAME=value" entries); standard
    // input is /dev/null. With `ownProcessGroup` it leads a process group of its own, as a job a shell
    // started in the foreground does, so that killGroup() can play a Ctrl-C at its terminal.
    OutputChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, bool ownProcessGroup = false);
    ~OutputChild();
    OutputChild(const OutputChild&) = delete;
    OutputChild& operator=(const OutputChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends it `signal` while it runs.
    void kill(int signal) const;
    // Sends `signal` to every process of its group (started with ownProcessGroup).
    void killGroup(int signal) const;
    // What it wrote so far.
    std::string out() const;
    std::string err() const;
    // Waits for its end and for the last of its output: the exit status (128 + the signal for one it
    // was killed by), or nothing when it still runs after `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit);

  private:
    void readAll(int outFd, int errFd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex lock_;
    std::string out_;
    std::string err_;
    std::thread reader_;
};

// Runs a program to its end (bounded by `limit`): its exit status and output; status -1 when it did
// not end in time (it is killed).
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};
Ran runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vesktest
