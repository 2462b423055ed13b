// A scratch install tree for tests and benchmarks that run the system's programs as real processes:
// bin/ holds copies of the named programs (a program finds its install root from its own path), dll/
// links to the built libraries, log/ is empty. Every process of one test run shares one runtime
// directory and one object namespace of its own, so runs never meet each other or a real server; the
// calling process joins them too (set up before its first window or named object).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Handle.h"

namespace vesktest {

// The runtime directory and namespace of this process and its children, made on first use.
const std::filesystem::path& runRuntimeDirectory();

class ScratchInstall {
  public:
    // Copies `programs` from the staged install tree's bin/ into a new scratch root.
    explicit ScratchInstall(std::initializer_list<std::string_view> programs);
    ~ScratchInstall();
    ScratchInstall(const ScratchInstall&) = delete;
    ScratchInstall& operator=(const ScratchInstall&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path program(std::string_view name) const { return root_ / "bin" / name; }

    // A file below the root (a flag file, a fixture).
    void writeFile(const std::filesystem::path& relative, std::string_view content) const;
    // syslevel.kiv with the given version, release, modification and level text.
    void writeSysLevel(int version, int release, int modification, std::string_view level) const;
    std::string readFile(const std::filesystem::path& relative) const;

    // The environment every child gets: the caller's, with the run's runtime directory and namespace.
    std::vector<std::string> environment() const;

  private:
    std::filesystem::path root_;
};

// A child process started from a scratch tree; killed and reaped when the object goes.
class Child {
  public:
    Child() = default;
    Child(const ScratchInstall& install, std::string_view program, std::vector<std::string> args = {});
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;

    bool started() const { return handle_ != plat::kNullHandle; }
    pid_t pid() const { return pid_; }
    // Waits for the end: its exit code, or nothing when it still runs after `limit`.
    bool waitExit(std::chrono::milliseconds limit, uint32_t& exitCode);
    void kill(int signal);
    // Whether the child has taken `signal` into its own hands (blocked to wait for it, or caught), so
    // that sending it now tests the program's stop rather than the kernel's default end.
    bool takesSignal(int signal) const;

  private:
    plat::Handle handle_ = plat::kNullHandle;
    pid_t pid_ = 0;
};

// The environment with VESK_RUNTIME_DIR set to `directory`.
std::vector<std::string> withRuntimeDirectory(std::vector<std::string> environment,
                                              const std::filesystem::path& directory);

// Polls `condition` every few milliseconds until it holds or `limit` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        struct timespec pause {
            0, 5'000'000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace vesktest
