// kivsim as a real process for tests and benchmarks: started from the build's bin with a scratch runtime
// directory, state directory and registry, waited for until it says it is ready, and stopped or killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/tests/TempDir.h"

extern char** environ;

namespace kivsimtest {

class KivsimProcess {
  public:
    // `program`: the kivsim to start.
    KivsimProcess(const simtest::TempDir& dir, std::string program)
        : program_(std::move(program)),
          runtime_(dir.file("run")),
          state_(dir.file("state")),
          registry_(dir.file("registry.dat")) {
        ::mkdir(runtime_.c_str(), 0770);
    }
    ~KivsimProcess() { kill(SIGKILL); }
    KivsimProcess(const KivsimProcess&) = delete;
    KivsimProcess& operator=(const KivsimProcess&) = delete;

    std::filesystem::path socket() const { return std::filesystem::path(runtime_) / "kivsim.sock"; }
    const std::string& state() const { return state_; }
    pid_t pid() const { return pid_; }

    // Starts kivsim on `description` and waits (at most 10 s) for its ready line: false when it
    // ended or said something else; `output` then has what it printed.
    bool start(const std::string& description, std::string* output = nullptr) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("VESK_RUNTIME_DIR=") && !entry.starts_with("VESK_REGISTRY="))
                env.push_back(entry);
        }
        env.push_back("VESK_RUNTIME_DIR=" + runtime_);
        env.push_back("VESK_REGISTRY=" + registry_);
        std::vector<std::string> args = {program_, "--terminal", description, "--state", state_};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid_ = -1;
            return false;
        }
        std::string said;
        const bool ready = readLine(out[0], said);
        ::close(out[0]);
        if (output) *output = said;
        return ready && said == "kivsim: ready";
    }

    // Sends `signal` and waits for the end: the wait status, or -1.
    int stop(int signal) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return ended > 0 ? status : -1;
    }
    void kill(int signal) {
        if (pid_ > 0) stop(signal);
    }
    // The exit status of a kivsim that ended by itself (waited for at most 10 s), or -1.
    int exitStatus() {
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            ::poll(nullptr, 0, 10);
        }
        return -1;
    }

  private:
    static bool readLine(int fd, std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char c = 0;
            if (::read(fd, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line.push_back(c);
        }
    }

    std::string program_;
    std::string runtime_;
    std::string state_;
    std::string registry_;
    pid_t pid_ = -1;
};

}  // namespace kivsimtest
