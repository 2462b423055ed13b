// kivclient as the end-to-end tests use it: a separate process that binds the library from the
// install tree and talks to the server window across processes (here the fake server of this test).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "client/kivlib32/tests/FakeServer.h"

extern char** environ;

namespace {

// kivclient as a child process with its output on a pipe; killed and reaped when still running.
class Kivclient {
  public:
    explicit Kivclient(std::vector<std::string> args) {
        args.insert(args.begin(), VESK_KIVCLIENT);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (::posix_spawn(&pid_, VESK_KIVCLIENT, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Kivclient() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) ::close(out_);
    }
    Kivclient(const Kivclient&) = delete;
    Kivclient& operator=(const Kivclient&) = delete;

    // The next output line; empty at the end. The poll bounds only a hung child.
    std::string readLine() {
        for (;;) {
            if (const auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 20'000) <= 0) return {};
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffered_.append(chunk, static_cast<size_t>(n));
        }
    }
    std::vector<std::string> readAll() {
        std::vector<std::string> lines;
        for (std::string line = readLine(); !line.empty(); line = readLine()) lines.push_back(line);
        return lines;
    }
    void signal(int number) { ::kill(pid_, number); }
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string buffered_;
};

bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Every step a script prints a line for is one --help names: a reader of "drain: ok 3 messages" finds
// what the step did.
TEST(KivclientTest, TheHelpNamesEveryStepTheScriptsPrint) {
    Kivclient help({"--help"});
    std::string text;
    // A blank line ends a readAll: the help has one, before its last paragraph.
    for (int part = 0; part < 2; ++part)
        for (const auto& line : help.readAll()) text += line + "\n";
    EXPECT_EQ(help.wait(), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--timeout", "20"}, std::vector<std::string>{"--loop", "2"}}) {
        kivtest::FakeServer server;
        Kivclient client(args);
        const auto lines = client.readAll();
        EXPECT_EQ(client.wait(), 0);
        for (const auto& line : lines) {
            const std::string step = line.substr(0, line.find(':'));
            EXPECT_NE(text.find(step), std::string::npos)
                << "--help does not name the step '" << step << "':\n"
                << text;
        }
    }
}

TEST(KivclientTest, ScriptsRunAgainstTheServerWindow) {
    struct Row {
        std::vector<std::string> args;
        bool server;
        int exitCode;
        std::vector<std::string> expected;  // line prefixes, in any order
    } rows[] = {
        {{"--timeout", "20"},
         true,
         0,
         {"PosInitialize: ok", "PosVersion: ok 2.1.3", "drain: ok 0 messages", "queue: ok msg 0x4216",
          "timed read: ok 0 bytes", "PosTerm: ok"}},
        {{"--loop", "5"}, true, 0, {"PosInitialize: ok", "loop: ok 5 round trips", "PosTerm: ok"}},
        {{}, false, 1, {"PosInitialize: failed status 337 POSERR_SYS_SERVICE_NOT_AVAILABLE"}},
        {{"--loop"}, false, 2, {}},
        {{"--help"}, false, 0, {"usage: kivclient"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args[0]);
        std::unique_ptr<kivtest::FakeServer> server;
        if (row.server) server = std::make_unique<kivtest::FakeServer>();
        Kivclient client(row.args);
        const auto lines = client.readAll();
        EXPECT_EQ(client.wait(), row.exitCode);
        std::string output;
        for (const auto& line : lines) output += line + "\n";
        for (const auto& prefix : row.expected)
            EXPECT_TRUE(hasLineStartingWith(lines, prefix)) << prefix << " in\n" << output;
        if (server) {
            EXPECT_FALSE(server->hasSession());
        }
    }
}

TEST(KivclientTest, InitAndWaitHoldsTheSessionUntilSignalled) {
    kivtest::FakeServer server;
    Kivclient client({"--init-and-wait"});
    EXPECT_EQ(client.readLine(), "PosInitialize: ok");
    EXPECT_EQ(client.readLine(), "waiting");
    EXPECT_TRUE(server.hasSession());
    client.signal(SIGTERM);
    EXPECT_EQ(client.readLine(), "PosTerm: ok");
    EXPECT_EQ(client.wait(), 0);
    EXPECT_FALSE(server.hasSession());
}

}  // namespace
