/*
 * Builds environments for child processes from this process's own, and finds processes by where
 * their program file lies, by reading state the whole machine shares: the environ array and the
 * numbered entries of /proc.
 */
#include "tests/support/Processes.h"

#include <string_view>

extern char** environ;

namespace vesktest {

std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
    // The name keeps its '=', so "PATHX=1" never matches "PATH=". A missing '=' makes npos + 1
    // wrap to 0, which gives such an entry the empty name.
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& added : entries) replaced = replaced || nameOf(*entry) == nameOf(added);
        if (!replaced) env.emplace_back(*entry);
    }
    env.insert(env.end(), entries.begin(), entries.end());
    return env;
}

std::vector<pid_t> processesRunningFrom(const std::filesystem::path& directory) {
    std::vector<pid_t> found;
    // The trailing slash stops a sibling such as "/tmp/ab" from matching the directory "/tmp/a".
    const std::string prefix = directory.string() + "/";
    std::error_code error;
    // With the error_code overload, a /proc that cannot be opened yields no entries, and the
    // result is then empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        // A process that has ended, or whose link cannot be read, sets `unreadable` and is left
        // out instead of throwing.
        const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable).string();
        if (!unreadable && exe.starts_with(prefix)) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace vesktest
