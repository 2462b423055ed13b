// Who may reach the device server, with the programs as real processes in a scratch install tree: its
// runtime directory as found (never changed) or refused with the reason on standard error, and the
// deployment of a point-of-sale terminal: the server running as a service user without capabilities,
// serving a store application whose user is a member of its group, and refusing everyone else.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/OutputChild.h"
#include "tests/support/ReachableByOthers.h"
#include "tests/support/ScratchInstall.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vesktest::eventually;
using vesktest::OutputChild;
using vesktest::Ran;
using vesktest::runProgram;
using vesktest::ScratchInstall;
using vesktest::withRuntimeDirectory;

using vesktest::kSetpriv;
constexpr uid_t kService = 65533;   // the server's user, and its group
constexpr uid_t kMember = 65532;    // a store application's user, a member of the server's group
constexpr uid_t kOutsider = 65531;  // a user outside that group

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A scratch directory under the temporary directory, removed with everything in it.
class TempDirectory {
  public:
    explicit TempDirectory(const std::string& tag) {
        std::string pattern = (fs::temp_directory_path() / ("vesk-" + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        EXPECT_FALSE(path_.empty());
    }
    ~TempDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

fs::path socketOf(const fs::path& runtime, pid_t pid) {
    return runtime / ("ui-" + std::to_string(pid) + ".sock");
}

TEST(RuntimeDirectoryEndToEnd, AFoundDirectoryIsLeftAsItIsAndAnUnusableOneIsRefusedWithItsReason) {
    ScratchInstall install{"KIVCTRL"};
    install.writeSysLevel(2, 1, 3, "E2E0001");
    TempDirectory base("access");

    // The user's own directory with mode 0700: used as it is, before, during and after.
    const fs::path own = base.path() / "own";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    {
        OutputChild server(install.program("KIVCTRL"), {}, withRuntimeDirectory(install.environment(), own));
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(eventually([&] { return fs::exists(socketOf(own, server.pid())); })) << server.err();
        EXPECT_EQ(modeOf(own), 0700u);
        server.kill(SIGTERM);
        EXPECT_EQ(server.waitExit(10s), 0) << server.err();
        EXPECT_EQ(modeOf(own), 0700u);
    }

    // Unusable ones: the server says which and why on standard error, and ends with 1.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"open",
         [](const fs::path& dir) {
             ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
         },
         "is writable by every user (mode 0777)"},
        {"link", [&](const fs::path& dir) { fs::create_directory_symlink(own, dir); }, "is a symbolic link"},
        {"file", [](const fs::path& dir) { std::ofstream(dir) << "not a directory"; }, "is not a directory"},
        {"foreign",
         [](const fs::path& dir) {
             ASSERT_EQ(::mkdir(dir.c_str(), 0770), 0);
             ASSERT_EQ(::chown(dir.c_str(), kOutsider, kOutsider), 0);
         },
         "belongs to user " + std::to_string(kOutsider) +
             ", and this user (0) is not a member of its group " + std::to_string(kOutsider),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const fs::path dir = base.path() / c.name;
        c.make(dir);
        const mode_t before = modeOf(dir);
        const Ran server =
            runProgram(install.program("KIVCTRL"), {}, withRuntimeDirectory(install.environment(), dir));
        EXPECT_EQ(server.status, 1);
        EXPECT_NE(server.err.find("KIVCTRL: the runtime directory is refused: " + dir.string() + " " +
                                  c.reason + "\n"),
                  std::string::npos)
            << server.err;
        EXPECT_EQ(modeOf(dir), before);
    }
}

// The terminal's deployment: KIVCTRL as a service user without capabilities, its runtime directory its
// own and its group's; a store application of another user in that group is served end to end, and a
// user outside the group is refused.
class ServiceUser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty())
            GTEST_SKIP() << why;
        install_.emplace(std::initializer_list<std::string_view>{"KIVCTRL", "kivclient", "kivsim",
                                                                 "terminal.kiv", "kivstart", "kivoposreg",
                                                                 "kivmenu", "KIVM7CLD", "kivsimctl"});
        install_->writeSysLevel(2, 1, 3, "E2E0001");
        install_->writeFile("font/one.fon", "width 12\n0041AABB\n");
        // The install tree is the service user's; everyone may run its programs and load its libraries.
        for (const auto& entry : fs::recursive_directory_iterator(install_->root())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), kService, kService), 0) << entry.path();
        }
        ASSERT_EQ(::chown(install_->root().c_str(), kService, kService), 0);
        ASSERT_EQ(::chmod(install_->root().c_str(), 0755), 0);
        ASSERT_EQ(::chown(runtime_.path().c_str(), kService, kService), 0);
        ASSERT_EQ(::chmod(runtime_.path().c_str(), 0770), 0);
        environment_ = withRuntimeDirectory(install_->environment(), runtime_.path());
    }

    // setpriv's arguments to run the program `name` of the tree as user `uid` (of group `uid`), with
    // `group` as its one supplementary group when given.
    std::vector<std::string> runAs(uid_t uid, std::optional<gid_t> group, const char* name) const {
        return {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                group ? "--groups=" + std::to_string(*group) : "--clear-groups", "--",
                install_->program(name).string()};
    }

    // kivclient's script (initialise, version, a queue round trip, a timed read, terminate) as a user.
    Ran runClient(uid_t uid, std::optional<gid_t> group) const {
        return runProgram(kSetpriv, runAs(uid, group, "kivclient"), environment_, 20s);
    }
    // setpriv's arguments to run `program` (with `args`) as a member of the server's group.
    static std::vector<std::string> asMember(const std::string& program,
                                             const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = {"--reuid=" + std::to_string(kMember),
                                        "--regid=" + std::to_string(kMember),
                                        "--groups=" + std::to_string(kService), "--", program};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // A member's hand on a lock file of the service, a shell of the member's with util-linux flock: it
    // opens the file that is there for reading (or, planting, removes it where it may and makes its own
    // in its place), takes its lock, says "held" and keeps it until it is killed; it ends at once when it
    // cannot.
    static std::vector<std::string> memberHolding(const fs::path& file, bool plant) {
        const std::string open = plant ? "rm -f \"$0\" 2>/dev/null; exec 9>>\"$0\"" : "exec 9<\"$0\"";
        return asMember("/bin/sh",
                        {"-c", open + " && flock -n -x 9 && echo held && exec sleep 3600", file.string()});
    }
    // kivsim as user `uid` (of group `uid`, with `group` as its one supplementary group when given), with
    // the tree's terminal and state.
    std::vector<std::string> kivsimAs(uid_t uid, std::optional<gid_t> group) const {
        const fs::path root = install_->root();
        return {"--reuid=" + std::to_string(uid),
                "--regid=" + std::to_string(uid),
                group ? "--groups=" + std::to_string(*group) : "--clear-groups",
                "--",
                (root / "bin/kivsim").string(),
                "--terminal",
                (root / "bin/terminal.kiv").string(),
                "--state",
                (root / "state").string()};
    }
    // Whether `program` comes to serve (`serving` holds) before it ends; 30 s at most.
    static bool servesBeforeItEnds(OutputChild& program, const std::function<bool()>& serving) {
        bool served = false;
        eventually(
            [&] {
                served = serving();
                return served || program.waitExit(0ms).has_value();
            },
            30s);
        return served;
    }

    // A member's client run again until one gets through (20 s at most): the sign that the server serves.
    bool memberGetsThrough(Ran& member) const {
        return eventually(
            [&] {
                member = runClient(kMember, kService);
                return member.status == 0;
            },
            20s);
    }

    std::optional<ScratchInstall> install_;
    TempDirectory runtime_{"service"};
    std::vector<std::string> environment_;
};

// The capability sets of a running process, as /proc reports them.
std::string capabilitiesOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string sets;
    while (std::getline(status, line)) {
        if (line.starts_with("CapPrm:") || line.starts_with("CapEff:")) sets += line + "\n";
    }
    return sets;
}

TEST_F(ServiceUser, ServesAMemberOfItsGroupAndRefusesEveryoneElse) {
    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
    ASSERT_TRUE(server.started());
    // The member's first run that gets through is also the sign that the server is up.
    Ran member;
    ASSERT_TRUE(memberGetsThrough(member)) << member.out << member.err << server.err();
    for (const char* step : {"PosInitialize: ok\n", "PosVersion: ok 2.1.3\n", "queue: ok", "PosTerm: ok\n"})
        EXPECT_NE(member.out.find(step), std::string::npos) << step << member.out;
    EXPECT_EQ(capabilitiesOf(server.pid()), "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n");

    const Ran outsider = runClient(kOutsider, std::nullopt);
    EXPECT_EQ(outsider.status, 1) << outsider.out << outsider.err;
    EXPECT_NE(outsider.out.find("PosInitialize: failed status 337"), std::string::npos) << outsider.out;

    // The member is still served after the outsider's attempt.
    EXPECT_EQ(runClient(kMember, kService).status, 0);
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
}

// Every user of the group may use the server and see its status, but only its own user or root may stop
// it or switch what it writes. A member's kivmenu exit, verbose and trace are refused with the reason;
// its WM_CLOSE, WM_QUIT and the other messages that would stop the server or switch its trace and window,
// sent or posted, change nothing; the server keeps serving, and its own user's commands still work.
TEST_F(ServiceUser, AMemberCanNeitherStopTheServerNorSwitchWhatItWrites) {
    install_->writeFile("display.on", "");
    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
    ASSERT_TRUE(server.started());
    Ran member;
    ASSERT_TRUE(memberGetsThrough(member)) << member.out << member.err << server.err();
    const std::string kivmenu = install_->program("kivmenu").string();
    for (const char* item : {"exit", "verbose", "trace"}) {
        const Ran refused = runProgram(kSetpriv, asMember(kivmenu, {item}), environment_);
        EXPECT_EQ(refused.status, 1) << item << ": " << refused.out << refused.err;
        EXPECT_EQ(refused.out, "") << item;
        EXPECT_NE(refused.err.find(std::string("kivmenu: the device server refused ") + item +
                                   ": only its own user or root may stop it or switch its output\n"),
                  std::string::npos)
            << refused.err;
    }
    // By hand: a send is answered 0 (not taken), a post goes unanswered; neither does anything.
    struct Message {
        const char* what;
        const char* number;
        const char* wParam;
    };
    const Message messages[] = {
        {"WM_CLOSE", "0x0010", "0"},           {"WM_DESTROY", "0x0002", "0"},
        {"WM_ENDSESSION", "0x0016", "1"},      {"trace on", "0x4201", "0"},
        {"minimise", "0x4203", "0"},           {"hide", "0x4204", "0"},
        {"terminal lost", "0x4206", "0"},      {"the terminal loss timer", "0x0113", "4"},
        {"a typed character", "0x0102", "65"}, {"the font dialog", "0x0111", "273"},
    };
    for (const Message& m : messages) {
        const Ran sent = runProgram(
            kSetpriv, asMember(VESK_UI_TEST_HELPER, {"send", "server", m.number, m.wParam}), environment_);
        EXPECT_EQ(sent.out, "0 0\n") << m.what << ": " << sent.err;
        const Ran posted = runProgram(
            kSetpriv, asMember(VESK_UI_TEST_HELPER, {"post", "server", m.number, m.wParam}), environment_);
        EXPECT_EQ(posted.out, "0\n") << m.what << ": " << posted.err;
    }
    // WM_QUIT never reaches the window: the loop itself takes it only from the server's own user.
    EXPECT_EQ(
        runProgram(kSetpriv, asMember(VESK_UI_TEST_HELPER, {"post", "server", "0x0012"}), environment_).out,
        "0\n");

    // The status is every member's; it comes after everything above, which the server has taken by then.
    const Ran status = runProgram(kSetpriv, asMember(kivmenu, {"status"}), environment_);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "status: shown in the server's status window on its standard output\n");
    EXPECT_TRUE(eventually(
        [&] { return server.out().find("  Name   (ss.pp.dd)  Status EC") != std::string::npos; }, 20s))
        << server.out();
    EXPECT_FALSE(server.waitExit(0ms).has_value()) << server.err();
    EXPECT_EQ(runClient(kMember, kService).status, 0);
    EXPECT_EQ(server.err().find("KIVCTRL: stopped"), std::string::npos);

    // The server's own user switches it and stops it.
    const auto asService = [&](const char* item) {
        std::vector<std::string> args = {"--reuid=" + std::to_string(kService),
                                         "--regid=" + std::to_string(kService),
                                         "--clear-groups",
                                         "--",
                                         kivmenu,
                                         item};
        return runProgram(kSetpriv, args, environment_);
    };
    EXPECT_EQ(asService("trace").out, "trace: on\n");
    EXPECT_EQ(asService("trace").out, "trace: off\n");
    const Ran exit = asService("exit");
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.out, "exit: the device server stops\n");
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
    // The line it ends with names who stopped it: the journal tells a person's exit from the service's stop.
    const std::string said = server.err();
    const size_t stopped = said.find("KIVCTRL: stopped on the Exit command from kivmenu (pid ");
    ASSERT_NE(stopped, std::string::npos) << said;
    EXPECT_NE(said.find(") of user " + std::to_string(kService) + "\n", stopped), std::string::npos) << said;
}

// A member of the group may write in the runtime directory, but not the server's entries: it cannot
// rewrite the file of the server's windows, and when it deletes that file and the server's socket (or
// plants a table of its own where the old shared one was), the server puts its own back and every client
// finds it again.
TEST_F(ServiceUser, AMemberCannotCutTheClientsOffTheServer) {
    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
    ASSERT_TRUE(server.started());
    Ran member;
    ASSERT_TRUE(memberGetsThrough(member)) << member.out << member.err << server.err();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(runtime_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("windows.")) files.push_back(entry.path().string());
    }
    ASSERT_EQ(files.size(), 1u) << "the server's windows";
    const fs::path socket = socketOf(runtime_.path(), server.pid());
    auto asMember = [&](const char* program, std::vector<std::string> args) {
        std::vector<std::string> all = {"--reuid=" + std::to_string(kMember),
                                        "--regid=" + std::to_string(kMember),
                                        "--groups=" + std::to_string(kService), "--", program};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(kSetpriv, all, environment_);
    };

    // Its entries cannot be written by the member.
    EXPECT_NE(asMember("/usr/bin/truncate", {"-s", "0", files[0]}).status, 0);
    EXPECT_GT(fs::file_size(files[0]), 0u);
    EXPECT_EQ(runClient(kMember, kService).status, 0);

    // Deleted, with the server's socket, and a table of the member's own where the shared one was.
    const Ran removed = asMember("/bin/rm", {"-f", files[0], socket.string()});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(asMember("/usr/bin/truncate", {"-s", "131072", (runtime_.path() / "windows").string()}).status,
              0);
    ASSERT_TRUE(memberGetsThrough(member)) << member.out << member.err << server.err();
    EXPECT_TRUE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(socket));
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
}

// The shared-memory file of the object `escaped` (an escaped name) of user `uid` in this run's namespace.
std::string sharedObjectOf(uid_t uid, const std::string& escaped) {
    const char* ns = std::getenv("VESK_NAMESPACE");
    return "/dev/shm/vesk." + std::to_string(uid) + (ns && *ns ? std::string("~") + ns : "") + "." + escaped;
}

// Another local user makes files under the names of the server's own objects (its slot events, the wake
// word of its namespace) before it starts, and under the old names of clients' objects for the next
// thousands of pids: the server still serves its devices, and every client is served.
TEST_F(ServiceUser, ObjectsPlantedByAnotherUserLockNobodyOut) {
    std::vector<std::string> planted = {"--reuid=" + std::to_string(kOutsider),
                                        "--regid=" + std::to_string(kOutsider), "--clear-groups", "--",
                                        "/usr/bin/touch"};
    for (int slot = 0; slot < 9; ++slot)
        planted.push_back(sharedObjectOf(kService, "KIVCTRL_5FSLOT_5F" + std::to_string(slot)));
    for (const uid_t uid : {kService, kMember}) planted.push_back(sharedObjectOf(uid, "_wake"));
    std::ifstream lastPid("/proc/sys/kernel/ns_last_pid");
    long last = 0;
    lastPid >> last;
    for (long pid = last + 1; pid < last + 3000; ++pid) {
        planted.push_back(sharedObjectOf(kMember, "KIVLIB32_5F" + std::to_string(pid)));
        planted.push_back(sharedObjectOf(kMember, "KIVLIB32_5FSEM_5F" + std::to_string(pid)));
    }
    struct Unplant {
        std::vector<std::string>& paths;
        ~Unplant() {
            for (size_t i = 5; i < paths.size(); ++i) ::unlink(paths[i].c_str());
        }
    } unplant{planted};
    const Ran touched = runProgram(kSetpriv, planted, environment_);
    ASSERT_EQ(touched.status, 0) << touched.err;

    const fs::path root = install_->root();
    OutputChild kivsim(kSetpriv,
                       {"--reuid=" + std::to_string(kService), "--regid=" + std::to_string(kService),
                        "--clear-groups", "--", (root / "bin/kivsim").string(), "--terminal",
                        (root / "bin/terminal.kiv").string(), "--state", (root / "state").string()},
                       environment_);
    ASSERT_TRUE(eventually([&] { return fs::exists(runtime_.path() / "kivsim.sock"); })) << kivsim.err();
    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
    ASSERT_TRUE(server.started());

    // The system board's keyboard comes online and a member's client acquires it.
    std::vector<std::string> hold = runAs(kMember, kService, "kivclient");
    hold.insert(hold.end(), {"--hold", "0", "0", "0x81", "PosKeyboard"});
    std::optional<OutputChild> holder;
    ASSERT_TRUE(eventually(
        [&] {
            holder.emplace(kSetpriv, hold, environment_);
            eventually([&] {
                return holder->out().find("holding") != std::string::npos ||
                       holder->out().find("failed") != std::string::npos;
            });
            return holder->out().find("holding") != std::string::npos;
        },
        30s))
        << holder->out() << holder->err() << server.err();
    holder->kill(SIGTERM);
    EXPECT_EQ(holder->waitExit(10s), 0) << holder->out() << holder->err();

    for (int i = 0; i < 10; ++i) {
        const Ran client = runClient(kMember, kService);
        EXPECT_EQ(client.status, 0) << client.out << client.err;
    }
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
    kivsim.kill(SIGTERM);
    EXPECT_TRUE(kivsim.waitExit(10s).has_value());
}

// The locks that keep a second server, kivsim or kivstart from starting are the service user's alone: a
// member of its group can neither hold the one the service made (it may not open it) nor plant one of its
// own where the service's was (the service puts its own back in its place), and the service starts all
// the same. A member's own server, kivsim or kivstart does not take the lock either.
TEST_F(ServiceUser, AMemberCanNeitherHoldNorPlantTheLocksThatKeepTheServiceFromStarting) {
    static constexpr const char* kServerLock = "KIVCTRL_LOCK";
    if (!fs::exists("/usr/bin/flock")) GTEST_SKIP() << "flock (util-linux) is not installed";
    const auto clientGetsThrough = [&](const OutputChild&) {
        return runClient(kMember, kService).status == 0;
    };
    struct Case {
        const char* lock;
        std::vector<std::string> program;   // setpriv's arguments, as the service user
        std::vector<std::string> asMember;  // and as a member
        std::function<bool(const OutputChild&)> serving;
    };
    const Case cases[] = {
        {kServerLock, runAs(kService, std::nullopt, "KIVCTRL"), runAs(kMember, kService, "KIVCTRL"),
         clientGetsThrough},
        {"kivsim.lock", kivsimAs(kService, std::nullopt), kivsimAs(kMember, kService),
         [](const OutputChild& kivsim) { return kivsim.out().find("kivsim: ready") != std::string::npos; }},
        {"KIVSTART_LOCK", runAs(kService, std::nullopt, "kivstart"), runAs(kMember, kService, "kivstart"),
         clientGetsThrough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        const auto startAndStop = [&](const char* round, const std::function<void()>& whileServing = {}) {
            SCOPED_TRACE(round);
            OutputChild program(kSetpriv, c.program, environment_);
            ASSERT_TRUE(program.started());
            EXPECT_TRUE(servesBeforeItEnds(program, [&] { return c.serving(program); }))
                << program.out() << program.err();
            if (whileServing) whileServing();
            program.kill(SIGTERM);
            EXPECT_TRUE(program.waitExit(10s).has_value()) << program.err();
        };
        startAndStop("the first start, which makes the lock", [&] {
            if (c.lock != std::string_view(kServerLock)) return;
            // A member's server while the service's serves is a second server, as a lock it may not take
            // would have said on the system the server was written for: it ends as after a stop.
            const Ran second = runProgram(kSetpriv, c.asMember, environment_, 20s);
            EXPECT_EQ(second.status, 0) << second.err;
            EXPECT_NE(second.err.find("KIVCTRL: another device server runs for " + runtime_.path().string() +
                                      "; this one ends\n"),
                      std::string::npos)
                << second.err;
        });
        if (c.lock == std::string_view(kServerLock)) {
            // The server made the table of registered messages too, its own, for the members' processes.
            struct stat st {};
            ASSERT_EQ(::stat((runtime_.path() / "messages").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kService);
            EXPECT_EQ(st.st_gid, kService);
            EXPECT_EQ(st.st_mode & 07777, 0660u);
        }
        for (const bool plant : {false, true}) {
            OutputChild member(kSetpriv, memberHolding(runtime_.path() / c.lock, plant), environment_);
            ASSERT_TRUE(eventually([&] {
                return member.out().find("held") != std::string::npos || member.waitExit(0ms).has_value();
            }));
            startAndStop(plant ? "a lock the member planted"
                               : "the service's lock, and the member's hand on it");
            member.kill(SIGKILL);
            member.waitExit(10s);
        }

        // Nor does a member take the lock itself: while the service is not there, its own program says
        // why and ends with a failure.
        const Ran ran = runProgram(kSetpriv, c.asMember, environment_, 20s);
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find((runtime_.path() / c.lock).string() +
                               " is taken only by the directory's owner, user " + std::to_string(kService)),
                  std::string::npos)
            << ran.err;
    }
}

// A member who fills every slot of the windows' files (empty files windows.1 to windows.4095) keeps the
// server from making its window unless the server takes a slot over. A server that cannot make its
// window says so and ends with a failure, so that its unit is restarted; it never ends as if it had
// been stopped.
TEST_F(ServiceUser, AServerThatCannotMakeItsWindowEndsWithAFailure) {
    std::vector<std::string> files;
    for (int slot = 1; slot <= 4095; ++slot)
        files.push_back((runtime_.path() / ("windows." + std::to_string(slot))).string());
    const Ran filled = runProgram(kSetpriv, asMember("/usr/bin/touch", files), environment_);
    ASSERT_EQ(filled.status, 0) << filled.err;

    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
    ASSERT_TRUE(server.started());
    if (servesBeforeItEnds(server, [&] { return runClient(kMember, kService).status == 0; })) {
        server.kill(SIGTERM);
        EXPECT_EQ(server.waitExit(10s), 0) << server.err();
        return;
    }
    EXPECT_EQ(server.waitExit(10s), 1) << server.err();
    EXPECT_NE(server.err().find("KIVCTRL: the server window cannot be made"), std::string::npos)
        << server.err();
}

// A member enters a window under the server's class and title before the server starts: the service
// user's own programs that look for the server never reach it (kivclient, a download program's
// initialise, kivmenu), with the server running and without it, and it never gets a client's record or
// semaphore.
TEST_F(ServiceUser, AMembersWindowUnderTheServersNameReachesNoneOfTheOwnersPrograms) {
    OutputChild impostor(kSetpriv, asMember(VESK_UI_TEST_HELPER, {"server", "0", "say-requests"}),
                         environment_);
    ASSERT_TRUE(eventually([&] { return impostor.out().starts_with("ready "); })) << impostor.err();
    const auto asOwner = [&](const char* program, const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = runAs(kService, std::nullopt, program);
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(kSetpriv, all, environment_, 30s);
    };
    {
        SCOPED_TRACE("with the server");
        // A status output, so that kivmenu's status has somewhere to go and says where.
        install_->writeFile("display.on", "");
        OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
        Ran client;
        EXPECT_TRUE(servesBeforeItEnds(server,
                                       [&] {
                                           client = asOwner("kivclient");
                                           return client.status == 0;
                                       }))
            << client.out << client.err << server.err();
        EXPECT_NE(client.out.find("PosVersion: ok 2.1.3\n"), std::string::npos) << client.out;
        const Ran menu = asOwner("kivmenu", {"status"});
        EXPECT_EQ(menu.status, 0) << menu.err;
        server.kill(SIGTERM);
        EXPECT_EQ(server.waitExit(10s), 0) << server.err();
    }
    {
        SCOPED_TRACE("without the server");
        const Ran client = asOwner("kivclient");
        EXPECT_EQ(client.status, 1);
        EXPECT_NE(client.out.find("PosInitialize: failed status 337"), std::string::npos) << client.out;
        const Ran menu = asOwner("kivmenu", {"status"});
        EXPECT_EQ(menu.status, 1) << menu.out;
        EXPECT_EQ(menu.err, "kivmenu: no device server is running in the runtime directory " +
                                runtime_.path().string() + "\n");
        const Ran loader = asOwner("KIVM7CLD", {"-P", "17", "-S", "1", "-F", "../font/one.fon"});
        EXPECT_EQ(loader.status, 0) << loader.err;
        EXPECT_NE(install_->readFile("log/kivm7cld.log").find("PosInitialize: errno = 337 "),
                  std::string::npos)
            << install_->readFile("log/kivm7cld.log");
    }
    EXPECT_EQ(impostor.out().find("\n", impostor.out().find("\n") + 1), std::string::npos)
        << "the member's window was reached:\n"
        << impostor.out();
}

// A member holds every name of the windows' files (windows.1 to windows.4095) with whole files of its
// own live processes, each naming the process that wrote it (one process, or four with a share each):
// the service user's server still makes its window and serves, and so does any other process of the
// service user's (an OPOS control's relay window, say).
TEST_F(ServiceUser, AMembersLiveWindowsFilesNeverKeepTheServiceUsersProcessesFromTheirWindows) {
    constexpr uint32_t kNames = 4095;
    struct Case {
        const char* name;
        mode_t mode;
        uint32_t processes;
    };
    const Case cases[] = {{"one process, in the units' directory (sticky)", 01770, 1},
                          {"four processes, in a directory without the sticky bit", 0770, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(runtime_.path().c_str(), c.mode), 0);
        std::vector<std::unique_ptr<OutputChild>> members;
        const uint32_t share = (kNames + c.processes - 1) / c.processes;
        for (uint32_t first = 1; first <= kNames; first += share) {
            const uint32_t last = std::min(kNames, first + share - 1);
            members.push_back(std::make_unique<OutputChild>(
                kSetpriv,
                asMember(VESK_UI_TEST_HELPER, {"flood", std::to_string(first), std::to_string(last)}),
                environment_));
            OutputChild& member = *members.back();
            ASSERT_TRUE(eventually([&] { return member.out().find('\n') != std::string::npos; }, 30s))
                << member.err();
            ASSERT_TRUE(member.out().starts_with("flooded ")) << member.out() << member.err();
        }
        size_t names = 0;
        for (const auto& entry : fs::directory_iterator(runtime_.path()))
            names += entry.path().filename().string().starts_with("windows.");
        ASSERT_EQ(names, kNames);

        OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
        Ran client;
        EXPECT_TRUE(servesBeforeItEnds(server,
                                       [&] {
                                           client = runClient(kService, std::nullopt);
                                           return client.status == 0;
                                       }))
            << client.out << server.err();
        std::vector<std::string> relay = runAs(kService, std::nullopt, "KIVCTRL");
        relay.back() = VESK_UI_TEST_HELPER;
        relay.push_back("create");
        EXPECT_EQ(runProgram(kSetpriv, relay, environment_).out, "0\n");
        server.kill(SIGTERM);
        EXPECT_EQ(server.waitExit(10s), 0) << server.err();
        members.clear();
        for (const auto& entry : fs::directory_iterator(runtime_.path())) fs::remove_all(entry.path());
    }
}

// The sessions of the server are shared out: a store user holds at most its share (two here, set small
// for the test), and its next PosInitialize fails with 305 while the server names the user on standard
// error, once for the whole burst; another member, and the service's own user, are still served, and the
// member is served again once one of its sessions ends.
TEST_F(ServiceUser, AStoreUserHoldsNoMoreThanItsShareOfTheServersSessions) {
    constexpr uid_t kOtherMember = 65530;
    std::vector<std::string> environment = environment_;
    environment.push_back("VESK_SESSION_SHARE=2");
    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment);
    ASSERT_TRUE(server.started());
    Ran member;
    ASSERT_TRUE(memberGetsThrough(member)) << member.out << member.err << server.err();

    std::vector<std::unique_ptr<OutputChild>> holders;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(std::make_unique<OutputChild>(
            kSetpriv, asMember(install_->program("kivclient").string(), {"--init-and-wait"}), environment));
        OutputChild& holder = *holders.back();
        ASSERT_TRUE(eventually([&] { return holder.out().find("waiting\n") != std::string::npos; }, 20s))
            << holder.out() << holder.err();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Ran refused = runClient(kMember, kService);
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("PosInitialize: failed status 305"), std::string::npos) << refused.out;
    }
    const std::string line = "KIVCTRL: a session of uid ";
    ASSERT_TRUE(eventually([&] { return server.err().find(line) != std::string::npos; }, 10s))
        << server.err();
    const std::string err = server.err();
    EXPECT_NE(err.find(line + std::to_string(kMember)), std::string::npos) << err;
    EXPECT_NE(err.find("the user holds its share of the server's sessions (a share is 2 sessions)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "said more than once: " << err;

    std::vector<std::string> other = asMember(install_->program("kivclient").string());
    other[0] = "--reuid=" + std::to_string(kOtherMember);
    other[1] = "--regid=" + std::to_string(kOtherMember);
    EXPECT_EQ(runProgram(kSetpriv, other, environment, 20s).status, 0);
    EXPECT_EQ(runClient(kService, std::nullopt).status, 0);

    holders.front()->kill(SIGTERM);
    EXPECT_TRUE(holders.front()->waitExit(10s).has_value());
    EXPECT_EQ(runClient(kMember, kService).status, 0);
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
}

// A member that asks for the status in a loop, sent or posted, gets at most one status table a second
// written to the server's standard output (and debug file): the rest wait for the end of the second, one
// per sender, and one table answers them all. The last request is answered all the same.
TEST_F(ServiceUser, AMembersStatusCommandsWriteAtMostATableASecond) {
    install_->writeFile("display.on", "");
    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
    ASSERT_TRUE(server.started());
    Ran member;
    ASSERT_TRUE(memberGetsThrough(member)) << member.out << member.err << server.err();
    const std::string heading = "  Name   (ss.pp.dd)  Status EC";
    const auto tables = [&] {
        const std::string out = server.out();
        size_t count = 0;
        for (size_t at = 0; (at = out.find(heading, at)) != std::string::npos; at += heading.size()) ++count;
        return count;
    };
    const size_t before = tables();
    const auto start = std::chrono::steady_clock::now();
    // Posted, as a member's loop would (what a sent command prints goes to the debug file only); posts
    // beyond what the server's queue holds are refused, which is no matter here.
    const std::string command = "0x0111", status = "265", times = "300";
    for (int sender = 0; sender < 2; ++sender) {
        const Ran posted =
            runProgram(kSetpriv, asMember(VESK_UI_TEST_HELPER, {"post", "server", command, status, times}),
                       environment_);
        EXPECT_EQ(posted.status, 0) << posted.err;
    }
    // The first is shown at once; the requests that waited get theirs at the end of the second.
    EXPECT_TRUE(eventually([&] { return tables() >= before + 2; }, 10s)) << tables() - before;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(tables() - before, static_cast<size_t>(seconds.count()) + 2) << seconds.count() << " s";
    EXPECT_EQ(runClient(kMember, kService).status, 0);
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
}

// A member's process fills every name of the members' windows' files (windows.256 to windows.4095) with
// copies of its own file: whether it still runs or was killed (its files left behind, which under the
// sticky bit no other member may remove), the server clears them at its start, as the directory's
// owner: the dead process's files all, the live one's down to its one file. Another member's program
// then makes its window.
TEST_F(ServiceUser, AMemberHoldsNoMoreOfTheWindowsFilesThanItsShareNorKeepsThemWhenItDies) {
    constexpr uid_t kOtherMember = 65530;
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 01770), 0);
    std::vector<std::string> environment = environment_;
    environment.push_back("VESK_WINDOWS_SHARE=4");
    std::vector<std::string> other = asMember(VESK_UI_TEST_HELPER, {"create"});
    other[0] = "--reuid=" + std::to_string(kOtherMember);
    other[1] = "--regid=" + std::to_string(kOtherMember);
    const auto files = [&] {
        size_t names = 0;
        for (const auto& entry : fs::directory_iterator(runtime_.path()))
            names += entry.path().filename().string().starts_with("windows.");
        return names;
    };
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "the member's process was killed" : "the member's process runs");
        OutputChild member(kSetpriv, asMember(VESK_UI_TEST_HELPER, {"flood", "256", "4095"}), environment);
        ASSERT_TRUE(eventually([&] { return member.out().find('\n') != std::string::npos; }, 30s))
            << member.err();
        ASSERT_TRUE(member.out().starts_with("flooded ")) << member.out() << member.err();
        EXPECT_EQ(runProgram(kSetpriv, other, environment).out, "8\n");  // no name left
        if (killed) {
            member.kill(SIGKILL);
            ASSERT_TRUE(member.waitExit(10s).has_value());
            EXPECT_EQ(files(), 3840u);
        }
        OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment);
        Ran client;
        ASSERT_TRUE(servesBeforeItEnds(server,
                                       [&] {
                                           client = runClient(kMember, kService);
                                           return client.status == 0;
                                       }))
            << client.out << server.err();
        EXPECT_EQ(files(), killed ? 1u : 2u);  // the server's, and the live member's own
        EXPECT_EQ(runProgram(kSetpriv, other, environment).out, "0\n");
        server.kill(SIGTERM);
        EXPECT_EQ(server.waitExit(10s), 0) << server.err();
    }
}

// A member that makes another member's cash drawer claims folder name first (with something in it, so
// that it cannot simply be removed) keeps that member's drawer closed only until the server's clean-up:
// at its start the server moves it out of the name. The member's own folder stays.
TEST_F(ServiceUser, AClaimsFolderAMemberMadeUnderAnotherUsersNameIsClearedByTheServer) {
    constexpr uid_t kOtherMember = 65530;
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 01770), 0);
    const fs::path planted = runtime_.path() / ("claims." + std::to_string(kOtherMember));
    const fs::path own = runtime_.path() / ("claims." + std::to_string(kMember));
    for (const fs::path& folder : {planted, own}) {
        const Ran made = runProgram(
            kSetpriv,
            asMember("/bin/sh",
                     {"-c", "mkdir -m 0700 \"$0\" && touch \"$0/D_SHARED_OPOS_MUTEX\"", folder.string()}),
            environment_);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    OutputChild server(kSetpriv, runAs(kService, std::nullopt, "KIVCTRL"), environment_);
    Ran member;
    ASSERT_TRUE(memberGetsThrough(member)) << member.out << member.err << server.err();
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
    EXPECT_TRUE(fs::exists(own / "D_SHARED_OPOS_MUTEX"));
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
}

// The simulated terminal's controls (kivsimctl: paper out, a device unplugged) answer only kivsim's own
// user and root: a member's kivsimctl is refused with the reason and ends with a failure, while the
// service user's drives them.
TEST_F(ServiceUser, OnlyTheTerminalsOwnerAndRootDriveItsControls) {
    OutputChild kivsim(kSetpriv, kivsimAs(kService, std::nullopt), environment_);
    ASSERT_TRUE(eventually([&] { return kivsim.out().find("kivsim: ready") != std::string::npos; }, 20s))
        << kivsim.err();
    const std::string kivsimctl = install_->program("kivsimctl").string();
    // The keyboard's and the USB tree's controls.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"state"}, {"usb", "list"}}) {
        SCOPED_TRACE(command.back());
        std::vector<std::string> owner = runAs(kService, std::nullopt, "kivsimctl");
        owner.insert(owner.end(), command.begin(), command.end());
        const Ran owners = runProgram(kSetpriv, owner, environment_);
        EXPECT_EQ(owners.status, 0) << owners.err;
        const Ran member = runProgram(kSetpriv, asMember(kivsimctl, command), environment_);
        EXPECT_EQ(member.status, 1) << member.out << member.err;
        EXPECT_EQ(member.out, "");
        EXPECT_NE(
            member.err.find("kivsimctl: the simulated terminal's controls are its owner's and root's only\n"),
            std::string::npos)
            << member.err;
    }
    kivsim.kill(SIGTERM);
    EXPECT_TRUE(kivsim.waitExit(10s).has_value());
}

// A member that may not write the service's registry (the tree's registry.dat, in the service user's
// install root) learns from kivoposreg which file it could not write and why, not an error number.
TEST_F(ServiceUser, KivoposregSaysWhichRegistryFileItCannotWriteAndWhy) {
    const fs::path store = install_->root() / "registry.dat";
    std::vector<std::string> environment = environment_;
    environment.push_back("VESK_REGISTRY=" + store.string());
    const Ran member = runProgram(kSetpriv, asMember(install_->program("kivoposreg").string()), environment);
    EXPECT_EQ(member.status, 1) << member.err;
    EXPECT_NE(member.err.find("kivoposreg: cannot write the OPOS device keys into " + store.string() + ": " +
                              store.string() + ".lock cannot be opened: Permission denied\n"),
              std::string::npos)
        << member.err;
    EXPECT_EQ(member.err.find("registry error"), std::string::npos) << member.err;
}

}  // namespace
