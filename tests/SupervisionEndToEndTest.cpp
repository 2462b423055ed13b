// The system under supervision, as real processes: stop signals to the run script and to each program,
// a service manager's notify socket, sockets dead processes left behind, and the simulated terminal
// dying under a running server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/ClientApiBinding.h"
#include "core/objects/PDEV.h"
#include "core/requests/AppMessage.h"
#include "core/requests/RequestEnvelope.h"
#include "platform/base/InstallRoot.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/WindowDirectory.h"
#include "tests/support/ClientQueue.h"
#include "tests/support/OutputChild.h"
#include "tests/support/Processes.h"
#include "tests/support/SimulatedSystem.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;
using vesktest::ScratchInstall;

plat::Hwnd serverWindow() {
    return plat::findWindow(kServerWindowClass, kServerWindowTitle);
}

// Whether the server's window answers: its start-up (the subsystem, made while the window is created) is
// over and its message loop runs, so a stop is taken at once. A window found is not enough: the name is
// there while the start-up still runs, and a stop waits for it.
bool serverServes() {
    const plat::Hwnd window = serverWindow();
    return window != 0 && plat::sendMessage(window, plat::WM_QUERYENDSESSION, 0, 0) == 1;
}

// The sockets in the run's runtime directory, but this test process's own.
std::vector<std::string> socketsLeft() {
    const std::string own = "ui-" + std::to_string(getpid()) + ".sock";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(vesktest::runRuntimeDirectory())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_socket() && name != own) left.push_back(name);
    }
    return left;
}

// A socket file with no process behind it, as one that died leaves it.
void leaveSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

// The id of a process that has ended.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The process running `program` from the scratch tree's bin/, or 0.
pid_t runningProgram(const ScratchInstall& install, std::string_view program) {
    for (const pid_t pid : vesktest::processesRunningFrom(install.root())) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == program) return pid;
    }
    return 0;
}

// ---- the run script ----

// The time from now to `deadline`, none when it has passed.
std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
}

// Kills every process of the tree.
void killTree(const ScratchInstall& install) {
    for (const pid_t pid : vesktest::processesRunningFrom(install.root())) ::kill(pid, SIGKILL);
}

// Whether every process of the tree has ended by `deadline`; those still there then are killed, so that
// waiting for a child whose output they hold ends.
bool treeEndsBy(const ScratchInstall& install, std::chrono::steady_clock::time_point deadline) {
    const bool ended = eventually([&] { return vesktest::processesRunningFrom(install.root()).empty(); },
                                  leftUntil(deadline));
    killTree(install);
    return ended;
}

// Kills what is left of the tree when it goes. Made after a child whose output the tree's processes
// hold, it goes first, and the child's end, which waits for its output to end, comes.
struct KillsTreeLeft {
    const ScratchInstall& install;
    ~KillsTreeLeft() { killTree(install); }
};

class RunScriptStops : public ::testing::TestWithParam<int> {
  protected:
    // A process a failing script left is not left to the next test.
    void TearDown() override { killTree(install_); }

    ScratchInstall install_{"kivstart", "KIVCTRL", "KIVUPSBG", "kivupsui", "kivsim", "terminal.kiv"};
};

// Off a terminal (as under `make run > log` or a service manager) each stop signal to the script ends
// the service (the server and the UPS monitor) and kivsim in order within five seconds: no process of
// the tree is left, and no socket.
TEST_P(RunScriptStops, BothChildrenAndLeavesNoSocket) {
    fs::copy_file(VESK_RUN_SCRIPT, install_.program("run"));
    Child script(install_, "run", {install_.root().string()});
    ASSERT_TRUE(script.started());
    ASSERT_TRUE(eventually(serverServes, 20s)) << "the script never started the server";
    ASSERT_TRUE(eventually([&] { return vesktest::processesRunningFrom(install_.root()).size() == 4; }, 10s))
        << "kivsim, kivstart, the UPS monitor and the server run";

    script.kill(GetParam());
    uint32_t status = 99;
    ASSERT_TRUE(script.waitExit(5s, status)) << "the script did not end within 5 s";
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(vesktest::processesRunningFrom(install_.root()), std::vector<pid_t>{});
    EXPECT_EQ(socketsLeft(), std::vector<std::string>{});
}

// Stops the run twice, the second time while the stop runs: the server is held (SIGSTOP) until the
// second signal is in, so that kivstart waits for it, and kivstart's ending of the UPS monitor tells
// that the script has begun its stop and waits for the service. Whether the stop was seen to begin.
bool stopTwiceWhileStopping(const ScratchInstall& install, const std::function<void()>& first,
                            const std::function<void()>& second) {
    const pid_t server = runningProgram(install, "KIVCTRL");
    if (server == 0 || ::kill(server, SIGSTOP) != 0) return false;
    first();
    const bool stopping = eventually([&] { return runningProgram(install, "KIVUPSBG") == 0; }, 4s);
    second();
    ::kill(server, SIGCONT);
    return stopping;
}

// The stop signal once more while the stop runs (a service manager signals the whole group, Ctrl-C is
// pressed twice) lets the stop finish: the service, then kivsim, and within five seconds of the first
// signal nothing of the tree is left.
TEST_P(RunScriptStops, ASecondSignalDuringTheStopLetsItFinish) {
    fs::copy_file(VESK_RUN_SCRIPT, install_.program("run"));
    vesktest::OutputChild script(install_.program("run"), {install_.root().string()},
                                 vesktest::environmentWith({}),
                                 /*ownProcessGroup=*/true);
    const KillsTreeLeft cleanup{install_};
    ASSERT_TRUE(script.started());
    ASSERT_TRUE(eventually(serverServes, 20s)) << "the script never started the server";
    ASSERT_TRUE(eventually([&] { return vesktest::processesRunningFrom(install_.root()).size() == 4; }, 10s))
        << "kivsim, kivstart, the UPS monitor and the server run";

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    const auto signal = [&] { script.killGroup(GetParam()); };
    ASSERT_TRUE(stopTwiceWhileStopping(install_, signal, signal)) << "kivstart never began its stop";
    EXPECT_TRUE(treeEndsBy(install_, deadline)) << "the tree was still there 5 s after the first signal";
    EXPECT_EQ(script.waitExit(leftUntil(deadline)), 0) << "the script did not end within 5 s, or failed";
    EXPECT_EQ(socketsLeft(), std::vector<std::string>{});
}

// `make run` stopped by a SIGTERM to its process group (a service manager, `kill -- -PGID`): the script
// gets the group's signal, and then make passes its own on to its recipe, the script, while the stop
// runs (here surely so).
TEST_F(RunScriptStops, SigtermToMakeRunsGroupEndsEverything) {
    const std::string make = VESK_GNU_MAKE;
    if (make.empty()) GTEST_SKIP() << "GNU make is not installed";
    // The Makefile runs $(BUILD)/root: BUILD is a folder of the scratch tree whose root is the tree.
    const fs::path build = install_.root() / "make-build";
    fs::create_directory(build);
    fs::create_directory_symlink(install_.root(), build / "root");
    vesktest::OutputChild run(make, {"-C", VESK_SOURCE_DIR, "-o", "stage", "run", "BUILD=" + build.string()},
                              vesktest::environmentWith({}),
                              /*ownProcessGroup=*/true);
    const KillsTreeLeft cleanup{install_};
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(eventually(serverServes, 20s)) << "make run never started the server";
    ASSERT_TRUE(eventually([&] { return vesktest::processesRunningFrom(install_.root()).size() == 4; }, 10s))
        << "kivsim, kivstart, the UPS monitor and the server run";
    std::string children;
    std::ifstream("/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) +
                  "/children") >>
        children;
    const pid_t script = static_cast<pid_t>(std::atol(children.c_str()));
    ASSERT_GT(script, 0) << "make runs no recipe";

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    ASSERT_TRUE(stopTwiceWhileStopping(
        install_, [&] { ::kill(script, SIGTERM); }, [&] { run.kill(SIGTERM); }))
        << "kivstart never began its stop";
    EXPECT_TRUE(treeEndsBy(install_, deadline)) << "the tree was still there 5 s after the signal";
    EXPECT_TRUE(run.waitExit(leftUntil(deadline)).has_value()) << "make run did not end within 5 s";
    EXPECT_EQ(socketsLeft(), std::vector<std::string>{});
}

// Started in the background by a script (`scripts/run ROOT &` in it), the run script inherits SIGINT
// ignored, as a shell without job control leaves it to its background commands; SIGINT stops it all
// the same.
TEST_F(RunScriptStops, StartedInTheBackgroundByAScriptSigintStillStopsIt) {
    fs::copy_file(VESK_RUN_SCRIPT, install_.program("run"));
    vesktest::OutputChild shell("/bin/bash",
                                {"-c", "\"$0\" \"$1\" & echo \"run: $!\"; wait $!",
                                 install_.program("run").string(), install_.root().string()},
                                vesktest::environmentWith({}));
    const KillsTreeLeft cleanup{install_};
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(eventually(serverServes, 20s)) << "the script never started the server";
    const std::string out = shell.out();
    const size_t at = out.find("run: ");
    ASSERT_NE(at, std::string::npos) << out;
    const pid_t script = static_cast<pid_t>(std::stol(out.substr(at + 5)));

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    ASSERT_EQ(::kill(script, SIGINT), 0);
    EXPECT_TRUE(treeEndsBy(install_, deadline)) << "the tree was still there 5 s after SIGINT";
    EXPECT_EQ(shell.waitExit(leftUntil(deadline)), 0) << "the script did not end within 5 s, or failed";
}

// A Ctrl-C at the terminal reaches the script's whole process group; the script alone acts on it and
// stops the service before kivsim, so the server never finds kivsim gone while it is still running.
TEST_F(RunScriptStops, CtrlCAtTheTerminalStopsTheServerBeforeKivsim) {
    fs::copy_file(VESK_RUN_SCRIPT, install_.program("run"));
    vesktest::OutputChild script(install_.program("run"), {install_.root().string()},
                                 vesktest::environmentWith({}),
                                 /*ownProcessGroup=*/true);
    ASSERT_TRUE(script.started());
    ASSERT_TRUE(eventually(serverServes, 20s)) << "the script never started the server";

    script.killGroup(SIGINT);
    EXPECT_EQ(script.waitExit(5s), 0) << script.err();
    EXPECT_EQ(vesktest::processesRunningFrom(install_.root()), std::vector<pid_t>{});
    const std::string said = script.out() + script.err();
    // Who stopped what, one line each: the script's SIGTERM stopped the service, whose launcher closed
    // the server's window; nobody typed kivmenu exit.
    EXPECT_NE(said.find("kivstart: the service runs: it started "), std::string::npos) << said;
    EXPECT_NE(said.find("kivstart: the service stops on SIGTERM from "), std::string::npos) << said;
    EXPECT_NE(said.find("KIVCTRL: stopped on a WM_CLOSE from its service launcher kivstart (pid "),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Id(811/"), std::string::npos) << "the server lost kivsim while it ran";
}

// kivsim dying under the system: the server reports the loss and ends, kivstart ends the UPS monitor
// and itself, and the script ends with 1, leaving nothing of the tree.
TEST_F(RunScriptStops, KivsimDyingEndsEverythingWithStatusOne) {
    fs::copy_file(VESK_RUN_SCRIPT, install_.program("run"));
    Child script(install_, "run", {install_.root().string()});
    ASSERT_TRUE(script.started());
    ASSERT_TRUE(eventually(serverServes, 20s)) << "the script never started the server";
    ASSERT_TRUE(eventually([&] { return vesktest::processesRunningFrom(install_.root()).size() == 4; }, 10s));
    const pid_t kivsim = runningProgram(install_, "kivsim");
    ASSERT_NE(kivsim, 0);
    ::kill(kivsim, SIGKILL);
    uint32_t status = 99;
    ASSERT_TRUE(script.waitExit(10s, status)) << "the script did not end";
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(vesktest::processesRunningFrom(install_.root()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, RunScriptStops, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

// ---- the programs themselves ----

// A closed terminal sends SIGHUP: each program stops as on SIGTERM, in order, and removes its socket.
TEST(Supervision, SighupStopsEachProgramInOrder) {
    ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
    Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    Child server = vesktest::startServer(install);
    ASSERT_TRUE(server.started());
    for (Child* child : {&server, &kivsim}) {
        child->kill(SIGHUP);
        uint32_t status = 99;
        ASSERT_TRUE(child->waitExit(10s, status));
        EXPECT_EQ(status, 0u);
    }
    EXPECT_EQ(socketsLeft(), std::vector<std::string>{});
}

// Under a service manager (NOTIFY_SOCKET, a datagram socket) the server says READY=1 once clients can
// reach its window, and STOPPING=1 when its stop begins.
TEST(Supervision, ServerTellsTheServiceManagerItIsReadyAndStopping) {
    ScratchInstall install{"KIVCTRL"};
    const fs::path notifyPath = install.root() / "notify.sock";
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(notify, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    auto receive = [&] {
        pollfd p{notify, POLLIN, 0};
        if (::poll(&p, 1, 10'000) != 1) return std::string("(nothing)");
        char buffer[256];
        const ssize_t n = ::recv(notify, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("(error)");
    };

    vesktest::OutputChild server(install.program("KIVCTRL"), {},
                                 vesktest::environmentWith({"NOTIFY_SOCKET=" + notifyPath.string()}));
    ASSERT_TRUE(server.started());
    EXPECT_EQ(receive(), "READY=1");
    EXPECT_NE(serverWindow(), 0u) << "ready before its window could be reached";
    ASSERT_TRUE(plat::postMessage(serverWindow(), plat::WM_CLOSE, 0, 0));
    EXPECT_EQ(receive(), "STOPPING=1");
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
    ::close(notify);
}

// At its start the server removes the sockets that processes of any user left when they died, and only
// those: a file nobody could still be behind; and under the windows' file names whatever is no whole
// file of a live process. So too the hidden folders a socket or a file is made in before it takes its
// name, when one of its own died in the middle: a folder untouched for a minute.
TEST(Supervision, ServerRemovesSocketsDeadProcessesLeftAndNothingElse) {
    ScratchInstall install{"KIVCTRL"};
    const fs::path runtime = vesktest::runRuntimeDirectory();
    struct Case {
        std::string name;
        enum {
            Socket,
            PlainFile,
            OthersSocket,
            Folder,
            FreshFolder,
            OthersFolder,
            WindowsOfDead,
            OthersWindowsOfDead,
            WindowsOfLive,
            WindowsOfNobody
        } kind;
        bool kept;
    };
    const std::string dead = std::to_string(deadPid());
    const std::vector<Case> cases = {
        {"ui-" + dead + ".sock", Case::Socket, false},                         // its process died
        {"ui-" + dead + ".a1b2C3d4e5f6.sock", Case::Socket, false},            // the same, under a fresh name
        {"ui-1.a1b2C3d4e5f6.sock", Case::Socket, true},                        // its process lives
        {"ui-1.sock", Case::Socket, true},                                     // its process lives
        {"ui-" + std::to_string(deadPid()) + ".sock", Case::PlainFile, true},  // not a socket
        {"ui-" + std::to_string(deadPid()) + ".sock", Case::OthersSocket, false},  // another user's
        {"kivsim.sock", Case::Socket, true},  // a kivsim holds its lock (one that is starting)
        {".ui-" + dead + ".sock.new.a1b2c3d4e5f6", Case::Folder, false},  // its maker died an hour ago
        {".windows.1.new.A1B2C3D4E5F6", Case::FreshFolder, true},         // its maker may be at work
        {".windows.2.new.a1b2c3d4e5f6", Case::OthersFolder, true},        // another user's
        {"windows.4000", Case::WindowsOfDead, false},                     // the windows of one that died
        {"windows.4001", Case::WindowsOfLive, true},                      // of one that runs
        {"windows.4002", Case::OthersWindowsOfDead, false},               // another user's, it died
        {"windows.4003", Case::WindowsOfNobody, false},                   // names no live process whole
    };
    for (const Case& c : cases) {
        const fs::path path = runtime / c.name;
        if (c.kind == Case::PlainFile) {
            install.writeFile(path, "");
        } else if (c.kind == Case::WindowsOfDead || c.kind == Case::OthersWindowsOfDead ||
                   c.kind == Case::WindowsOfLive || c.kind == Case::WindowsOfNobody) {
            // A whole file, as a process makes it: of this test's process, or of one that died.
            plat::ui::WindowFileHeader header{};
            header.magic = 0x4E574B56;
            header.version = 2;
            header.slot = static_cast<uint32_t>(std::stoul(c.name.substr(c.name.find('.') + 1)));
            header.pid = c.kind == Case::WindowsOfLive ? static_cast<uint32_t>(::getpid())
                                                       : static_cast<uint32_t>(deadPid());
            header.startTime = plat::ui::ProcessIdentity::selfStartTime();
            std::string file(sizeof header + plat::ui::kWindowRecords * sizeof(plat::ui::WindowRecord), '\0');
            std::memcpy(file.data(), &header, sizeof header);
            if (c.kind == Case::WindowsOfNobody) file.resize(sizeof header);
            install.writeFile(path, file);
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        } else if (c.kind == Case::Folder || c.kind == Case::FreshFolder || c.kind == Case::OthersFolder) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
            leaveSocket(path / "made");
            const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            if (c.kind != Case::FreshFolder) {
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
            }
        } else {
            leaveSocket(path);
        }
        if ((c.kind == Case::OthersSocket || c.kind == Case::OthersFolder ||
             c.kind == Case::OthersWindowsOfDead) &&
            ::chown(path.c_str(), 4242, 4242) != 0) {
            GTEST_SKIP() << "files of another user need root";
        }
    }
    const int lock = ::open((runtime / "kivsim.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    auto runServerOnce = [&] {
        Child server = vesktest::startServer(install);
        ASSERT_TRUE(server.started());
        EXPECT_TRUE(vesktest::stopServer(server, 10s));
    };
    runServerOnce();
    for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(runtime / c.name)), c.kept) << c.name;

    // Once no kivsim holds the lock, its socket is one a dead kivsim left.
    ::close(lock);
    runServerOnce();
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "kivsim.sock")));
    for (const Case& c : cases) fs::remove_all(runtime / c.name);
}

// ---- a normal stop ----

// The server stopped on its window's request logs no event: each slot is terminated in order before it
// is deleted, or, while an application is still initialised and holds a device open, left whole to end
// with the process.
TEST(Supervision, ANormalStopLogsNoEvent) {
    for (const bool clientAtTheStop : {true, false}) {
        SCOPED_TRACE(clientAtTheStop ? "an application holds the keyboard" : "no application");
        ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
        install.writeFile("log/logging.on", "");
        Child kivsim = vesktest::startKivsim(install);
        ASSERT_TRUE(kivsim.started());
        Child server = vesktest::startServer(install);
        ASSERT_TRUE(server.started());
        plat::setInstallRoot(install.root());
        PosArg args[] = {{"readTimeout", 100}};
        ASSERT_EQ(kivclient::posInitialize("STOPE2E", "stop.res", 0, 0, args, 1), 0) << errno;
        std::map<uint32_t, bool> online;
        const uint32_t planarKeyboard = vesktest::onlineParam(0, 0, 0x81, 9);
        const uint32_t sioKeyboard = vesktest::onlineParam(1, 0x11, 0x10, 9);
        ASSERT_TRUE(vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) {
                if (m.msg == POSM_SYS_DEVICE_ONLINE) online[m.mp1] = true;
                return online[planarKeyboard] && online[sioKeyboard];
            },
            20s))
            << "the planar and SIO keyboards never came online";
        PosArg where[] = {{"slotNumber", 0}, {"portNumber", 0}, {"deviceNumber", 0x81}};
        ASSERT_GT(kivclient::posOpen("KEYBOARD", "PosKeyboard", where, 3), 0) << errno;
        if (!clientAtTheStop) kivclient::termClientApi();

        EXPECT_TRUE(vesktest::stopServer(server, 10s));
        std::string log;
        for (const auto& entry : fs::directory_iterator(install.root() / "log"))
            if (entry.path().filename().string().starts_with("er")) log += install.readFile(entry.path());
        EXPECT_EQ(log.find("Id("), std::string::npos) << log;
        if (clientAtTheStop) kivclient::termClientApi();
        plat::setInstallRoot({});
    }
}

// ---- a registry file that is not in order ----

// kivsim with a registry.dat that does not parse says once what is wrong, as the server does, and serves
// its terminal without what it would have written and read there (the serial drawer's port is not
// mapped); the server comes up on it and finds its devices.
TEST(Supervision, KivsimWithACorruptRegistrySaysSoOnceAndServes) {
    ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
    install.writeFile("registry.dat", "this line does not parse\n");
    vesktest::OutputChild kivsim(install.program("kivsim"),
                                 {"--terminal", install.program("terminal.kiv").string(), "--state",
                                  (install.root() / "state").string()},
                                 install.environment());
    ASSERT_TRUE(eventually([&] { return kivsim.out().find("kivsim: ready") != std::string::npos; }, 10s))
        << kivsim.err();
    const std::string said = kivsim.err();
    const std::string fault = "registry store " + (install.root() / "registry.dat").string() + ", line 1:";
    ASSERT_NE(said.find(fault), std::string::npos) << said;
    EXPECT_EQ(said.find(fault, said.find(fault) + 1), std::string::npos) << "said more than once: " << said;
    EXPECT_NE(said.find("not mapped to COM1"), std::string::npos) << said;
    EXPECT_EQ(install.readFile("registry.dat"), "this line does not parse\n") << "the file was changed";

    Child server = vesktest::startServer(install);
    ASSERT_TRUE(server.started());
    plat::setInstallRoot(install.root());
    PosArg args[] = {{"readTimeout", 100}};
    ASSERT_EQ(kivclient::posInitialize("REGE2E", "reg.res", 0, 0, args, 1), 0) << errno;
    const uint32_t sioKeyboard = vesktest::onlineParam(1, 0x11, 0x10, 9);
    EXPECT_TRUE(vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) { return m.msg == POSM_SYS_DEVICE_ONLINE && m.mp1 == sioKeyboard; }, 20s))
        << "the SIO keyboard never came online";
    kivclient::termClientApi();
    plat::setInstallRoot({});
    EXPECT_TRUE(vesktest::stopServer(server, 10s));
    kivsim.kill(SIGTERM);
    EXPECT_EQ(kivsim.waitExit(10s), 0) << kivsim.err();
    const std::string all = kivsim.err();
    EXPECT_EQ(all.find(fault, all.find(fault) + 1), std::string::npos) << "said again at the stop: " << all;
}

// ---- losing the simulated terminal ----

// kivsim and the server with an application initialised that heard the planar and SIO keyboards come
// online and holds the planar keyboard, the error log on; then kivsim killed under them.
class LosingKivsim : public ::testing::Test {
  protected:
    void SetUp() override {
        install_.writeFile("log/logging.on", "");
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started());
        server_.emplace(install_.program("KIVCTRL"), std::vector<std::string>{},
                        vesktest::environmentWith({}));
        ASSERT_TRUE(eventually([] { return serverWindow() != 0; }));
        plat::setInstallRoot(install_.root());
        PosArg args[] = {{"readTimeout", 100}};
        ASSERT_EQ(kivclient::posInitialize("LOSTE2E", "lost.res", 0, 0, args, 1), 0) << errno;
        initialised_ = true;
        const uint32_t planarKeyboard = vesktest::onlineParam(0, 0, 0x81, 9);
        const uint32_t sioKeyboard = vesktest::onlineParam(1, 0x11, 0x10, 9);
        ASSERT_TRUE(vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) {
                Take(m);
                return online_[planarKeyboard] && online_[sioKeyboard];
            },
            20s))
            << "the planar and SIO keyboards never came online";
        PosArg where[] = {{"slotNumber", 0}, {"portNumber", 0}, {"deviceNumber", 0x81}};
        const int keyboard = kivclient::posOpen("KEYBOARD", "PosKeyboard", where, 3);
        ASSERT_GT(keyboard, 0) << errno;
        ASSERT_GE(kivclient::posIOCtl(keyboard, POS_SYS_ACQUIRE_DEVICE, nullptr, 0), 0) << errno;
        // What is queued now is read at once: after the loss the queue holds the offline notices.
        QueueMsg m{};
        int n = 0;
        while ((n = kivclient::posRead(0, &m, sizeof m)) == sizeof m) Take(m);
        ASSERT_EQ(n, 0) << "the empty queue's read failed";
    }

    void TearDown() override {
        if (initialised_) kivclient::termClientApi();
        plat::setInstallRoot({});
    }

    // A message in the order the server posted it. After the loss an online message may still be one
    // queued before it; a device announced online again after its offline notice came back.
    void Take(const QueueMsg& m) {
        if (m.msg == POSM_SYS_DEVICE_ONLINE) {
            online_[m.mp1] = true;
            if (lost_ && offlineAfterLoss_[m.mp1] > 0) ++backOnline_;
        } else if (m.msg == POSM_SYS_DEVICE_OFFLINE) {
            online_[m.mp1] = false;
            if (lost_) ++offlineAfterLoss_[m.mp1];
        }
    }

    // kivsim killed and gone; the server reported the loss.
    void LoseKivsim() {
        lost_ = true;
        kivsim_.kill(SIGKILL);
        uint32_t status = 0;
        ASSERT_TRUE(kivsim_.waitExit(10s, status));
        ASSERT_TRUE(eventually(
            [&] {
                return server_->err().find("KIVCTRL: lost the simulated terminal (kivsim)") !=
                       std::string::npos;
            },
            10s))
            << server_->err();
    }

    // The application reads one message every `pause` (its own work between reads) until the server has
    // gone; then the server's exit status.
    std::optional<int> ReadUntilTheServerEnds(std::chrono::milliseconds pause) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            QueueMsg m{};
            const int n = kivclient::posRead(0, &m, sizeof m);
            if (n < 0) {
                readFailure_ = errno;
                break;
            }
            if (n != sizeof m) continue;
            Take(m);
            std::this_thread::sleep_for(pause);
        }
        return server_->waitExit(20s);
    }

    // Every device the application heard of ends offline, announced once after the loss, and the
    // server counted what it was told.
    void ExpectEveryOfflineNoticeHeard() {
        int told = 0;
        for (const auto& [device, isOnline] : online_) {
            EXPECT_FALSE(isOnline) << std::hex << "device 0x" << device << " was never announced offline";
            EXPECT_LE(offlineAfterLoss_[device], 1) << std::hex << "device 0x" << device;
            told += offlineAfterLoss_[device];
        }
        EXPECT_GT(told, 0);
        EXPECT_NE(server_->err().find(": " + std::to_string(told) + " devices went offline;"),
                  std::string::npos)
            << told << " offline messages heard; " << server_->err();
        EXPECT_EQ(backOnline_, 0);
    }

    // A lost driver is one event for each slot that finds it gone, not one for each request that fails:
    // from the loss's own record on, the log holds at most one more for each of the terminal's three
    // slots (planar, SIO card, USB), none of them twice.
    void ExpectOneEventPerSlot() const {
        std::string log;
        for (const auto& entry : fs::directory_iterator(install_.root() / "log"))
            if (entry.path().filename().string().starts_with("er")) log += install_.readFile(entry.path());
        std::vector<std::string> ids;
        for (size_t at = log.find("Id(2001/"); at != std::string::npos; at = log.find("Id(", at + 1))
            ids.push_back(log.substr(at, log.find('/', at) - at + 1));
        ASSERT_FALSE(ids.empty()) << "no error event of the loss";
        EXPECT_LE(ids.size(), 4u) << ::testing::PrintToString(ids);
        std::map<std::string, int> times;
        for (const std::string& id : ids) ++times[id];
        for (const auto& [id, count] : times) EXPECT_EQ(count, 1) << id;
    }

    ScratchInstall install_{"KIVCTRL", "kivsim", "terminal.kiv"};
    Child kivsim_;
    std::optional<vesktest::OutputChild> server_;
    bool initialised_ = false;
    bool lost_ = false;
    std::map<uint32_t, bool> online_;
    std::map<uint32_t, int> offlineAfterLoss_;
    int backOnline_ = 0;
    int readFailure_ = 0;  // the status of the read that found the server gone
};

// A supervisor stops the service a few milliseconds after kivsim ended (the run script, the units): the
// stop waits for the applications as the server on its own does, so one that reads a message every
// 100 ms still hears every offline notice before the server ends.
TEST_F(LosingKivsim, AStopRightAfterTheLossStillLetsASlowReaderHearEveryNotice) {
    ASSERT_NO_FATAL_FAILURE(LoseKivsim());
    server_->kill(SIGTERM);
    const auto status = ReadUntilTheServerEnds(100ms);
    ASSERT_TRUE(status.has_value()) << "the server did not end";
    EXPECT_EQ(*status, 1) << server_->err();
    EXPECT_NE(server_->err().find("KIVCTRL: stopped on SIGTERM"), std::string::npos) << server_->err();
    ExpectEveryOfflineNoticeHeard();
    EXPECT_NE(readFailure_, 0) << "the reads did not fail once the server stopped";
    ExpectOneEventPerSlot();
}

// kivsim dies under a running server while an application holds the planar keyboard: the application
// hears one offline message for each device that was online, the loss is reported, and the server
// then ends with status 1 for a supervisor to start both again, having logged the loss with at most one
// event for each slot.
TEST_F(LosingKivsim, ItsDevicesGoOfflineOnceAndTheServerEndsOnItsOwn) {
    const std::map<uint32_t, bool> onlineAtLoss = online_;
    ASSERT_NO_FATAL_FAILURE(LoseKivsim());
    const auto status = ReadUntilTheServerEnds(0ms);
    ASSERT_TRUE(status.has_value()) << "the server did not end";
    EXPECT_EQ(*status, 1) << server_->err();
    for (const auto& [device, wasOnline] : onlineAtLoss)
        EXPECT_EQ(offlineAfterLoss_[device], wasOnline ? 1 : 0) << std::hex << "device 0x" << device;
    ExpectEveryOfflineNoticeHeard();
    ExpectOneEventPerSlot();
}

}  // namespace
