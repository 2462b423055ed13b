// The server window's own messages and commands, with the window on a thread of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/log/ErrorLog.h"
#include "core/log/clOptions.h"
#include "core/objects/COMD.h"
#include "core/requests/WordHalves.h"
#include "core/tests/LogTestSupport.h"
#include "platform/base/ObjectName.h"
#include "platform/shm/NamedSegment.h"
#include "platform/testsupport/ManualClock.h"
#include "server/SenderIdentity.h"
#include "server/ServerMessages.h"
#include "server/TerminalLoss.h"
#include "server/tests/ServerTestSupport.h"

namespace {

using srvtest::RunningServer;
using srvtest::ScratchRoot;
using srvtest::TestClient;

constexpr uint16_t kTraceFileBit = 0x0002;

bool TraceFileOn() {
    return pcomd != nullptr && (clLoadOptions(pcomd->traceOptions) & kTraceFileBit) != 0;
}

// Waits (real time, bounded) for the window thread to take WM_QUIT.
bool WaitForQuit(const RunningServer& server) {
    for (int i = 0; i < 10'000 && !server.quitSeen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.quitSeen();
}

TEST(ServerWindow, EndSessionStopsTheServerOnlyWhenTheSystemEnds) {
    ScratchRoot root;
    RunningServer server(root.path());
    ASSERT_TRUE(server.server().subsystem().Started());
    struct Case {
        plat::WParam ending;
        plat::LParam flags;
        bool stops;
    };
    const Case cases[] = {
        {1, static_cast<plat::LParam>(ENDSESSION_LOGOFF), false},
        {1, static_cast<plat::LParam>(static_cast<int32_t>(ENDSESSION_LOGOFF)), false},  // as it crosses
        {0, 0, false},  // the end was cancelled
        {1, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server.send(plat::WM_QUERYENDSESSION), 1);
        EXPECT_EQ(server.send(plat::WM_ENDSESSION, c.ending, c.flags), 1);
        EXPECT_EQ(!server.server().subsystem().Started(), c.stops) << c.ending << " " << c.flags;
    }
    EXPECT_TRUE(WaitForQuit(server));
    EXPECT_EQ(pcomd, nullptr);
}

TEST(ServerWindow, SuspendIsAllowedAndAResumeIsTraced) {
    ScratchRoot root;
    RunningServer server(root.path());
    EXPECT_EQ(server.send(plat::WM_POWER, PWR_SUSPENDREQUEST), 1);
    EXPECT_EQ(server.send(KIVCTRL_TRACE_ON), 1);
    EXPECT_EQ(server.send(plat::WM_POWER, 7), 0);
    EXPECT_EQ(server.send(KIVCTRL_TRACE_OFF), 1);
    const std::string trace = logtest::readFile(root.path() / "log" / "kivtrace.log");
    EXPECT_NE(trace.find("--> Resumed from standby\n"), std::string::npos);
}

TEST(ServerWindow, TraceCommandAndMessagesSwitchTheTraceFile) {
    ScratchRoot root;
    RunningServer server(root.path());
    ASSERT_FALSE(TraceFileOn());
    const struct {
        uint32_t message;
        plat::WParam wParam;
        bool on;
    } steps[] = {
        {plat::WM_COMMAND, IDM_TRACE, true},
        {plat::WM_COMMAND, IDM_TRACE, false},
        {KIVCTRL_TRACE_ON, 0, true},
        {KIVCTRL_TRACE_ON, 0, true},
        {plat::WM_COMMAND, 0x12340000u | IDM_TRACE, false},  // only the low word is the command
        {KIVCTRL_TRACE_OFF, 0, false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(server.send(step.message, step.wParam), 1);
        EXPECT_EQ(TraceFileOn(), step.on) << std::hex << step.message << " " << step.wParam;
        EXPECT_EQ(server.send(KIVCTRL_QUERY_SWITCHES), kSwitchesAnswered | (step.on ? kSwitchTrace : 0));
    }
    EXPECT_TRUE(std::filesystem::exists(root.path() / "log" / "kivtrace.log"));
}

TEST(ServerWindow, ShowMessagesInterruptAndExitCommand) {
    ScratchRoot root;
    ServerFlags display;
    display.display = true;
    RunningServer server(root.path(), display);
    EXPECT_EQ(plat::getShowCommand(server.hwnd()), plat::SW_MINIMIZE);
    EXPECT_EQ(server.send(KIVCTRL_HIDE), 1);
    EXPECT_EQ(plat::getShowCommand(server.hwnd()), plat::SW_HIDE);
    EXPECT_EQ(server.send(KIVCTRL_MINIMIZE), 1);
    EXPECT_EQ(plat::getShowCommand(server.hwnd()), plat::SW_MINIMIZE);
    // A slot without a slot object services to 0: answered with 1.
    EXPECT_EQ(server.send(KIVCTRL_SLOT_INTERRUPT, 4), 1);
    for (const uint16_t command : {IDM_SCROLL_UP, IDM_SCROLL_DOWN, IDM_STATUS, uint16_t{999}})
        EXPECT_EQ(server.send(plat::WM_COMMAND, command), 1);
    EXPECT_TRUE(server.server().subsystem().Started());

    EXPECT_EQ(server.send(plat::WM_COMMAND, IDM_EXIT), 1);
    EXPECT_TRUE(WaitForQuit(server));
    EXPECT_FALSE(server.server().subsystem().Started());
}

TEST(ServerWindow, AClientThatEndedWithoutTerminatingIsEndedByTheWatchTimer) {
    plat::ScopedManualClock clock;
    logtest::DebugCapture debug;
    ScratchRoot root;
    std::atomic<bool> dead{false};
    RunningServer server(root.path(), {}, [&](Server& s) {
        s.transport().SetLivenessProbe(
            [&](pid_t) { return dead.load() ? plat::ProcessLiveness::Dead : plat::ProcessLiveness::Alive; });
    });
    TestClient client;
    ASSERT_EQ(client.initialise(server.hwnd()), 1);
    ASSERT_EQ(client.record().rc, 0u);
    client.drain();

    clock->advance(2 * kClientWatchPeriodMs);  // alive: nothing happens
    server.send(plat::WM_NULL);
    dead.store(true);
    clock->advance(kClientWatchPeriodMs);
    // Its Process ends as by a terminate: the queue goes, releasing the client's semaphore once.
    int released = 0;
    for (int i = 0; i < 10'000 && released == 0; ++i) {
        released = client.drain();
        if (released == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(released, 1);
    server.send(plat::WM_NULL);  // the timer's work is done once the window serves this
    EXPECT_EQ(server.server().transport().OpenViews(), 0u);
    EXPECT_NE(
        debug.text().find("Client " + std::to_string(getpid()) + " ended without PosTerm: terminated\n"),
        std::string::npos);
    // Its token went with its view.
    EXPECT_EQ(client.request(server.hwnd(), REQ_POSREAD), 0);
}

// The application reads one message of its queue (handle 0): 1 when the server answered the request.
plat::LResult ReadOneQueueMessage(TestClient& client, plat::Hwnd server) {
    return client.request(server, REQ_POSREAD, [](_AppMessage& r) {
        r.deviceHandle = 0;
        r.nBytes = 16;
    });
}

// After the simulated terminal is lost the server goes on serving until the applications have read
// their queues (looked at every kDrainCheckMs), or until kDrainLimitMs have passed, and then stops. A
// second notice of the loss changes nothing.
TEST(ServerWindow, AfterTheTerminalIsLostTheServerStopsOnceTheQueuesAreReadOrTheWaitIsOver) {
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "the application reads its queue" : "the application reads nothing");
        plat::ScopedManualClock clock;
        std::atomic<int> lossEvents{0};
        const ErrorEventObserver previous = clSetErrorEventObserver([&](const ErrorEvent& event) {
            if (event.eventId == TerminalLoss::kEventTerminalLost) ++lossEvents;
        });
        ScratchRoot root;
        RunningServer server(root.path());
        TestClient client;
        ASSERT_EQ(client.initialise(server.hwnd()), 1);
        // A message of its own waits on the application's queue.
        ASSERT_EQ(client.postToOwnQueue(server.hwnd(), 0x4210, 5, 6), 1);

        EXPECT_EQ(server.send(KIVCTRL_TERMINAL_LOST), 1);
        EXPECT_EQ(server.send(KIVCTRL_TERMINAL_LOST), 1);
        clock->advance(TerminalLoss::kDrainLimitMs / 2);
        server.send(plat::WM_NULL);
        EXPECT_FALSE(server.quitSeen()) << "stopped with a message unread";
        EXPECT_TRUE(server.server().subsystem().Started());

        if (reads) {
            ASSERT_EQ(ReadOneQueueMessage(client, server.hwnd()), 1);
            clock->advance(TerminalLoss::kDrainCheckMs);
        } else {
            clock->advance(TerminalLoss::kDrainLimitMs / 2);
        }
        server.send(plat::WM_NULL);
        EXPECT_TRUE(WaitForQuit(server));
        EXPECT_FALSE(server.server().subsystem().Started());
        EXPECT_EQ(server.server().terminalLoss().ExitStatus(), TerminalLoss::kExitStatus);
        EXPECT_EQ(lossEvents.load(), 1);
        clSetErrorEventObserver(previous);
    }
}

// A supervisor that saw the simulated terminal end stops the server a few milliseconds later: the stop
// (once, or again as a second signal) waits for the same end as the server on its own, so the
// applications keep reading their notices from a window that answers them, and the server stops as
// soon as the queues are read or the wait is over.
TEST(ServerWindow, AStopAfterTheTerminalIsLostWaitsUntilTheQueuesAreRead) {
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "the application reads its queue" : "the application reads nothing");
        plat::ScopedManualClock clock;
        ScratchRoot root;
        RunningServer server(root.path());
        TestClient client;
        ASSERT_EQ(client.initialise(server.hwnd()), 1);
        ASSERT_EQ(client.postToOwnQueue(server.hwnd(), 0x4210, 5, 6), 1);

        EXPECT_EQ(server.send(KIVCTRL_TERMINAL_LOST), 1);
        for (int stop = 0; stop < 2; ++stop) {
            EXPECT_EQ(server.send(plat::WM_CLOSE), 1);
            server.send(plat::WM_NULL);
            EXPECT_FALSE(server.quitSeen()) << "stopped with a message unread";
            EXPECT_TRUE(server.server().subsystem().Started());
        }

        if (reads) {
            ASSERT_EQ(ReadOneQueueMessage(client, server.hwnd()), 1);
            EXPECT_EQ(HighHalf(client.record().rc), 0u) << "the read was not served";
            EXPECT_EQ(HighHalf(client.record().LOE), 16u);
            clock->advance(TerminalLoss::kDrainCheckMs);
        } else {
            clock->advance(TerminalLoss::kDrainLimitMs - 1);
            server.send(plat::WM_NULL);
            EXPECT_FALSE(server.quitSeen()) << "stopped before the wait was over";
            clock->advance(TerminalLoss::kDrainCheckMs);
        }
        server.send(plat::WM_NULL);
        EXPECT_TRUE(WaitForQuit(server));
        EXPECT_FALSE(server.server().subsystem().Started());
        EXPECT_EQ(server.server().terminalLoss().ExitStatus(), TerminalLoss::kExitStatus);
    }
}

// What a dead process of the server's user left in shared memory goes with the rare sweep timer, even
// when nobody opens its name again.
TEST(ServerWindow, ObjectsDeadProcessesLeftAreSweptByTheRareTimer) {
    plat::ScopedManualClock clock;
    ScratchRoot root;
    RunningServer server(root.path());
    // A creator that died before it finished its object.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    std::string key;
    ASSERT_EQ(plat::objectKey(srvtest::uniqueName("left"), key), 0u);
    const std::string path = std::string(plat::kSharedMemoryDirectory) + key;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 8192), 0);
    const int32_t initialiser = dead;
    ASSERT_EQ(::pwrite(fd, &initialiser, sizeof initialiser, offsetof(plat::SegmentHeader, initialiser)), 4);
    ::close(fd);

    clock->advance(kObjectSweepPeriodMs - 1000);
    server.send(plat::WM_NULL);
    EXPECT_TRUE(std::filesystem::exists(path));
    clock->advance(1000);
    bool gone = false;
    for (int i = 0; i < 10'000 && !gone; ++i) {
        gone = !std::filesystem::exists(path);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gone);
    ::unlink(path.c_str());
}

// Only a message with no peer at all is the server's own: a peer outside the server's PID namespace
// reads pid 0, and is judged by its user like anyone else.
TEST(ServerWindow, OnlyAMessageWithNoPeerIsTheServersOwn) {
    const uint32_t self = static_cast<uint32_t>(::geteuid());
    const uint32_t member = self + 1;
    struct Case {
        uint32_t pid;
        uint32_t uid;
        bool may;
    };
    for (const Case& c :
         {Case{0, UINT32_MAX, true}, Case{0, member, false}, Case{0, self, true}, Case{0, 0, true},
          Case{4242, member, false}, Case{4242, self, true}, Case{4242, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.pid) + " " + std::to_string(c.uid));
        EXPECT_EQ(MayCommandTheServer(c.pid, c.uid), c.may);
    }
}

}  // namespace
