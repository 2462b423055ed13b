/*
 * Starts a program directly with posix_spawn, with standard input from /dev/null and standard
 * output and error both written to one file, every signal at its default and none blocked.
 * waitExit polls waitpid without blocking until the child is reaped or the limit passes, and it
 * clears pid_ once it has reaped the child. The destructor kills and reaps a child that is still
 * running. environmentWith merges "NAME=value" entries over this process's environment by name,
 * and processesRunningFrom scans /proc for processes whose executable lies below a directory.
 */
#include "tests/support/CapturedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/ScratchInstall.h"

extern char** environ;

namespace vesktest {

namespace {

// The pointers point into `texts`, so they stay valid only while `texts` lives unchanged; the
// trailing nullptr ends the array as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

CapturedChild::CapturedChild(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment, const std::filesystem::path& output)
    : output_(output) {
    // The copies exist because the strings' data() must be non-const char* for posix_spawn; they
    // outlive the spawn call.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Makes standard error a duplicate of the file just opened as standard output; it must come
    // after the addopen.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Every signal at its default, none blocked: as a program started from a shell prompt.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto argp = pointers(args);
    auto envp = pointers(env);
    // On failure pid_ is -1, so started() is false and kill, waitExit and the destructor do
    // nothing.
    if (posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

CapturedChild::~CapturedChild() {
    if (pid_ <= 0) return;
    // A zero limit checks just once whether the child has already ended.
    if (!waitExit(std::chrono::milliseconds(0))) {
        kill(SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
}

void CapturedChild::kill(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

std::optional<int> CapturedChild::waitExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    pid_t ended = 0;
    // WNOHANG makes waitpid return 0 while the child runs; a reaped pid or -1 for an error ends
    // the wait.
    eventually([&] { return (ended = ::waitpid(pid_, &status, WNOHANG)) != 0; }, limit);
    if (ended != pid_) return std::nullopt;
    // Cleared so that the destructor and kill never signal a pid that may since be reused.
    pid_ = -1;
    // For example, a child ended by SIGKILL (9) yields 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string CapturedChild::output() const {
    std::ifstream in(output_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        bool replaced = false;
        for (const std::string& added : entries)
            replaced = replaced || text.substr(0, text.find('=') + 1) == added.substr(0, added.find('=') + 1);
        if (!replaced) env.emplace_back(text);
    }
    env.insert(env.end(), entries.begin(), entries.end());
    return env;
}

std::vector<pid_t> processesRunningFrom(const std::filesystem::path& directory) {
    std::vector<pid_t> found;
    // The trailing slash keeps /opt/a from matching programs below /opt/ab.
    const std::string prefix = directory.string() + "/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        // Processes that are unreadable or already gone set `unreadable` and are skipped instead
        // of throwing.
        const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable).string();
        if (!unreadable && exe.starts_with(prefix)) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace vesktest
