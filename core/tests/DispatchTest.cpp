// Request records through Message::DispatchProcessMessage: initialise and terminate, the dispatch
// matrix, process keys, the queue of handle 0, device handles through a fake virtual device, the dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/COMD.h"
#include "core/requests/Message.h"
#include "core/requests/Process.h"
#include "core/requests/QueueMsg.h"
#include "core/resources/ObjectSupport.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/LogTestSupport.h"
#include "core/tests/RequestTestSupport.h"
#include "core/tests/ResourceScratch.h"
#include "platform/base/InstallRoot.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "tests/support/OutputChild.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchInstall.h"

namespace {

using namespace reqtest;

// Opens without a device address make this class.
const ObjectSupport registerFakeVdev(Process::kNoAddressVdevClass,
                                     [](const DeviceID&, int) -> VDEV* { return new FakeVdev(); });

// The ui test helper serving this process ("server" and its process id), as an application's process.
struct UiHelper {
    // The helper binary sits in this program's own directory; the arguments make it serve this
    // test process by its process id.
    std::filesystem::path program = plat::programDirectory() / "ui_test_helper";
    // Passing getpid() ties the helper to this process, so the helper and the server under test
    // agree on which process is the server.
    std::vector<std::string> args{"server", std::to_string(getpid())};
    std::vector<std::string> environment = vesktest::environmentWith({});
};
// In decimal kNotice is 16915 and kMarker is 16916, which are the numbers ExpectNoNoticeReaches
// looks for in "got <message>" lines.
constexpr uint32_t kNotice = 0x4213;  // the helper says "got <message>" for these
constexpr uint32_t kMarker = 0x4214;

// The window the helper made, from the first line "ready <handle>" of what `out` gives; 0 when that line
// says otherwise or never comes.
plat::Hwnd ReadyWindow(const std::function<std::string()>& out) {
    // Holds the whole output read so far; only the first line matters, since starts_with checks
    // its beginning.
    std::string text;
    // Waits until at least one full line has arrived, so a half-written "ready" line is never
    // parsed; if it never comes, text holds whatever did arrive and the check below yields 0.
    vesktest::eventually([&] { return (text = out()).find('\n') != std::string::npos; });
    // The handle is the decimal number after the six characters of "ready "; for "ready 42\n"
    // stoul stops at the newline and gives 42.
    return text.starts_with("ready ") ? static_cast<plat::Hwnd>(std::stoul(text.substr(6))) : 0;
}

// Each test gets its own subsystem scope, client semaphore and Message, so processes and queue
// state never carry over between tests.
class Dispatch : public ::testing::Test {
  public:
    // Init(32) runs before any dispatch; every helper below goes through this one Message.
    Dispatch() { message.Init(32); }
    ~Dispatch() override {
        // Every Process a test left behind is terminated, as the server does for a client that went away.
        while (scope.comd().processList.count() > 0) {
            scope.comd().processList.start();
            auto* process = static_cast<Process*>(scope.comd().processList.get());
            auto term = NewRecord(REQ_POSTERM);
            term->pid = process->ClientPid();
            PeerIdentity peer = Self();
            peer.pid = static_cast<pid_t>(term->pid);
            // A terminate that fails would leave the same process at the head forever, so the loop
            // stops on the first nonzero status.
            if (message.DispatchProcessMessage(*term, peer) != 0) break;
        }
    }

    // The default peer is this process, so records built by NewRecord pass the sender check unless
    // a test gives another identity.
    int Run(_AppMessage& record, PeerIdentity peer = Self()) {
        // Only an initialise hands the server the client's semaphore handle; every other request
        // passes the null handle.
        const plat::Handle semaphore =
            record.msgType == REQ_POSINIT ? client.serverHandle() : plat::kNullHandle;
        const int status = message.DispatchProcessMessage(record, peer, semaphore);
        // CompleteRequest writes the status into the record and marks it done, which is why Matrix
        // finds requestComplete at 1 after every case.
        CompleteRequest(record, status);
        return status;
    }
    int Init(const std::vector<Arg>& args = {}) {
        // The resource file does not exist, so the process starts from defaults and the given
        // keywords; InitialiseThenTerminate expects msgLimit 128 this way.
        auto record = InitRecord("app", "no-such-file.res", args);
        return Run(*record);
    }
    Process* Current() {
        Process* process = nullptr;
        // Looked up by this process's id; process stays null when no Process is registered for it,
        // which tests use to check that none was made.
        scope.comd().FindProcess(static_cast<uint32_t>(getpid()), process);
        return process;
    }
    // Handle 0 is the process's own queue; other handles are device handles returned by Open.
    std::unique_ptr<_AppMessage> IOCtl(int request, const std::vector<Arg>& args, int handle = 0) {
        auto record = NewRecord(REQ_POSIOCTL);
        record->deviceHandle = handle;
        record->request = request;
        SetArgs(*record, args);
        return record;
    }
    std::unique_ptr<_AppMessage> Write(std::vector<uint32_t> words, int handle = 0) {
        auto record = NewRecord(REQ_POSWRITE);
        record->deviceHandle = handle;
        // Four bytes per word: three words give nBytes 12, the "write 12 bytes" case of Matrix.
        record->nBytes = static_cast<uint32_t>(words.size() * 4);
        // The words go into data in host byte order, the layout a queue read returns as msg, mp1
        // and mp2.
        std::memcpy(record->data, words.data(), words.size() * 4);
        return record;
    }
    std::unique_ptr<_AppMessage> Read(uint32_t nBytes, int handle = 0) {
        auto record = NewRecord(REQ_POSREAD);
        record->deviceHandle = handle;
        record->nBytes = nBytes;
        return record;
    }
    std::unique_ptr<_AppMessage> Open(const char* device = "dev", const char* cls = "PosPrinter") {
        auto record = NewRecord(REQ_POSOPEN);
        // An open carries the device name in applName and the class in resourceFile; an empty
        // device or class makes the refused opens of Matrix.
        SetField(record->applName, sizeof record->applName, device);
        SetField(record->resourceFile, sizeof record->resourceFile, cls);
        // 0xFF as deviceNumber; the open has no device address, so it lands on the FakeVdev
        // registered for kNoAddressVdevClass.
        SetArgs(*record, {{"deviceNumber", 0xFF}});
        return record;
    }

    // An application of the server: the helper, started in `application`, whose Init names the window it
    // made. `peer` is the application as the server knows it.
    void StartApplication(const UiHelper& ui, std::unique_ptr<vesktest::OutputChild>& application,
                          plat::Hwnd& window, PeerIdentity& peer) {
        // The helper runs as a separate process; its standard output is what ReadyWindow and the
        // "got" checks read.
        application = std::make_unique<vesktest::OutputChild>(ui.program, ui.args, ui.environment);
        window = ReadyWindow([&] { return application->out(); });
        // ASSERT in a void helper only returns from the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_NE(window, 0u) << application->out() << application->err();
        peer = Self();
        // The peer carries the child's pid, so the record passes the sender check as the child's
        // own request.
        peer.pid = application->pid();
        auto init = InitRecord("app", "x.res", {{"queueHandle", static_cast<int32_t>(window)}});
        init->pid = static_cast<uint32_t>(peer.pid);
        // Dispatched directly rather than through Run, because Run would hand over the semaphore
        // with this process as the peer.
        ASSERT_EQ(message.DispatchProcessMessage(*init, peer, client.serverHandle()), 0);
    }
    // A notice for the application that ended never reaches the process now at `window`, whose output
    // `out` gives.
    void ExpectNoNoticeReaches(plat::Hwnd window, const std::function<std::string()>& out) {
        // Posted to every client; a delivery to the process at window would show up as "got 16915"
        // in its output.
        scope.comd().PostClientMessage(nullptr, kNotice, 1, 2);
        // Posted after it over the same way: once the marker is there, the notice would have been too.
        ASSERT_TRUE(plat::postMessage(window, kMarker, 0, 0));
        // Waits for the marker (16916): once it shows, the notice posted before it by the same
        // route has either been delivered or never will be.
        EXPECT_TRUE(vesktest::eventually([&] { return out().find("got 16916") != std::string::npos; }));
        // Checked only after the marker arrived, so the absence of the notice line cannot be a
        // matter of timing.
        EXPECT_EQ(out().find("got 16915"), std::string::npos) << out();
    }

    // Declared first, so it is destroyed last, after the destructor body has terminated every
    // Process.
    ComdScope scope;
    ClientSemaphore client;
    Message message;
};

TEST_F(Dispatch, InitialiseThenTerminate) {
    // Counting open handles before initialising lets the test prove the terminate released the
    // semaphore handle it was given.
    const size_t handlesBefore = plat::openHandleCount();
    ASSERT_EQ(Init(), 0);
    Process* process = Current();
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(process->Initialised());
    // 128 is the default message limit; the file named by Init does not exist, so nothing
    // overrides it.
    EXPECT_EQ(process->MsgLimit(), 128u);
    EXPECT_EQ(process->QueueInfo().useQueue, 1);
    EXPECT_EQ(process->QueueInfo().queue, process->Queue());

    auto term = NewRecord(REQ_POSTERM);
    // A terminate with no process before it is refused, as the second Run below shows with 321.
    EXPECT_EQ(Run(*term), 0);
    EXPECT_EQ(Current(), nullptr);
    // drain reports one wakeup: the queue's end posts the client semaphore once.
    EXPECT_EQ(client.drain(), 1) << "the queue's end wakes the application";
    EXPECT_EQ(plat::openHandleCount(), handlesBefore) << "the server's semaphore handle is closed";
    EXPECT_EQ(Run(*term), 321) << "nothing left to terminate";
}

TEST_F(Dispatch, RefusedInitialisesLeaveNoProcessAndNoHandle) {
    // 32 characters fill a 32-byte name with no room for a terminating zero; 256 does the same for
    // the resource file.
    const std::string name32(32, 'a');
    const std::string file256(256, 'f');
    struct Case {
        const char* what;
        std::string applName, resourceFile;
        int32_t nargs;
        int expected;
    };
    // Each case breaks one rule; the table checks that a refused initialise creates no Process and
    // holds no handle.
    const Case cases[] = {
        {"146 entries", "app", "x.res", 146, 321},
        {"negative count", "app", "x.res", -1, 325},
        {"unterminated name", name32, "x.res", 0, 330},
        {"empty name", "", "x.res", 0, 330},
        {"empty resource file", "app", "", 0, 336},
        {"unterminated resource file", "app", file256, 0, 336},
    };
    const size_t handlesBefore = plat::openHandleCount();
    for (const Case& c : cases) {
        // Empty fields, then the memcpy below writes each case's bytes, cut at the field size so
        // an over-long string leaves the field unterminated.
        auto record = InitRecord("", "");
        std::memcpy(record->applName, c.applName.data(),
                    std::min(c.applName.size(), sizeof record->applName));
        std::memcpy(record->resourceFile, c.resourceFile.data(),
                    std::min(c.resourceFile.size(), sizeof record->resourceFile));
        record->nargs = c.nargs;
        EXPECT_EQ(Run(*record), c.expected) << c.what;
        EXPECT_EQ(Current(), nullptr) << c.what;
        // The semaphore handle passed by Run must be closed even when the initialise is refused,
        // or the count would grow.
        EXPECT_EQ(plat::openHandleCount(), handlesBefore) << c.what;
    }
    auto record = InitRecord();
    // 145 entries are accepted while 146 is refused with 321, so 145 is the largest count dispatch
    // takes.
    record->nargs = 145;  // all empty entries: skipped
    EXPECT_EQ(Run(*record), 0) << "145 entries fit";
}

TEST_F(Dispatch, ResourceFileGivesStartingValuesAndKeywordsTakePrecedence) {
    ResourceScratch dir;
    const std::string file = dir.write(
        "app.res",
        "app.KIVPROC.msgLimit: 40\r\napp.KIVPROC.readTimeout: 9\r\napp.KIVPROC.vdevTimeout: -4\r\n");
    // The two leading spaces are dropped, so the path is still found.
    auto record = InitRecord("app", "  " + file);  // leading blanks are dropped
    ASSERT_EQ(Run(*record), 0);
    EXPECT_EQ(Current()->MsgLimit(), 40u);
    // The file's msgLimit reaches the queue as well as the Process.
    EXPECT_EQ(Current()->Queue()->MsgLimit(), 40u);
    EXPECT_EQ(Current()->ReadTimeout(), 9);
    // -4 is outside vdevTimeout's bounds, so the default 0 stays rather than the file's value.
    EXPECT_EQ(Current()->VdevTimeout(), 0) << "a value out of the key's bounds is not taken";

    // Reinitialising the same pid ends the first Process; the keyword 20 then wins over the file's
    // 40 for the new one.
    auto again = InitRecord("app", file, {{"msgLimit", 20}});
    ASSERT_EQ(Run(*again), 0);
    EXPECT_EQ(Current()->MsgLimit(), 20u);
}

TEST_F(Dispatch, ARecordOfAnotherProcessIsRefused) {
    EventRecorder events;
    auto record = InitRecord();
    PeerIdentity other = Self();
    // The parent's pid differs from the record's pid, which is this process, so the peer does not
    // match the record's sender.
    other.pid = getppid();
    EXPECT_EQ(Run(*record, other), 321);
    EXPECT_EQ(Current(), nullptr);
    ASSERT_FALSE(events.events().empty());
    // The refusal is logged; the last recorded event must be 24801.
    EXPECT_EQ(events.events().back().eventId, 24801u);
}

TEST_F(Dispatch, ReinitialiseOfALivePidEndsTheFirstProcess) {
    ASSERT_EQ(Init({{"msgLimit", 20}}), 0);
    auto open = Open();
    ASSERT_EQ(Run(*open), 0);
    // The log is cleared after the open, so the counts below come only from the second initialise.
    fakeVdevLog() = {};
    Process* first = Current();
    ASSERT_EQ(first->MsgLimit(), 20u);

    ASSERT_EQ(Init(), 0);
    // One close and one release: the single device opened by the first Process.
    EXPECT_EQ(fakeVdevLog().closes, 1) << "its devices are closed";
    EXPECT_EQ(fakeVdevLog().releases, 1);
    // Still exactly one Process: the new one replaces the old rather than adding to the list.
    EXPECT_EQ(scope.comd().processList.count(), 1);
    EXPECT_EQ(Current()->MsgLimit(), 128u) << "the new one starts from the defaults";
}

// Request code x state -> status, result words and where they went.
TEST_F(Dispatch, Matrix) {
    struct Case {
        const char* what;
        bool live;
        std::function<std::unique_ptr<_AppMessage>(Dispatch&)> record;
        int status;
        uint32_t rc, loe;
        uint16_t dataAvailable;
        uint32_t event;  // 0: none
    };
    // The old rc and LOE values let each case show which half of a word the dispatch replaced: a
    // status of 321 (0x141) turns rc 0x77778888 into 0x77770141.
    constexpr uint32_t kOldLoe = 0xABCD1234, kOldRc = 0x77778888;
    // For every request except a queue read, the status lands in rc's low half and the high half
    // is kept; a queue read puts it in the high half, giving 0x00008888 on success.
    const std::vector<Case> cases = {
        {"ioctl, no process", false, [](Dispatch& d) { return d.IOCtl(302, {}); }, 321, 0x77770141, kOldLoe,
         0, 1903},
        {"unknown code, no process", false, [](Dispatch&) { return NewRecord(0x1409); }, 321, 0x77770141,
         kOldLoe, 0, 1903},
        {"unknown code", true, [](Dispatch&) { return NewRecord(0x1409); }, 321, 0x77770141, kOldLoe, 0,
         1904},
        {"version code", true, [](Dispatch&) { return NewRecord(REQ_POSVERSION); }, 321, 0x77770141, kOldLoe,
         0, 1904},
        {"get-values, no pairs", true, [](Dispatch& d) { return d.IOCtl(302, {}); }, 0, 0x77770000,
         0xABCD0000, 0, 0},
        {"unknown ioctl on 0", true, [](Dispatch& d) { return d.IOCtl(999, {}); }, 316, 0x7777013C,
         0xABCD0000, 0, 0},
        {"close 0", true,
         [](Dispatch&) {
             auto r = NewRecord(REQ_POSCLOSE);
             return r;
         },
         311, 0x77770137, kOldLoe, 0, 0},
        {"close 32", true,
         [](Dispatch&) {
             auto r = NewRecord(REQ_POSCLOSE);
             r->deviceHandle = 32;
             return r;
         },
         303, 0x7777012F, kOldLoe, 0, 0},
        {"write 12 bytes to 0", true,
         [](Dispatch& d) {
             return d.Write({0x4210, 5, 6});
         },
         0, 0x77770000, 0xABCD0010, 0, 0},
        {"write 31,901 bytes", true,
         [](Dispatch& d) {
             auto r = d.Write({1});
             r->nBytes = 31901;
             return r;
         },
         334, 0x7777014E, 0xABCD0000, 0, 0},
        {"read empty queue", true, [](Dispatch& d) { return d.Read(16); }, 0, 0x00008888, 0x00001234, 0, 0},
        {"read 15 bytes", true, [](Dispatch& d) { return d.Read(15); }, 0, 0x00008888, 0x00001234, 0, 0},
        {"read handle 3", true, [](Dispatch& d) { return d.Read(16, 3); }, 303, 0x7777012F, 0xABCD0000, 0, 0},
        {"read 0 bytes of handle 3", true, [](Dispatch& d) { return d.Read(0, 3); }, 0, 0x77770000,
         0xABCD0000, 0, 0},
        {"open, bad class", true, [](Dispatch& d) { return d.Open("dev", ""); }, 331, 0x7777014B, kOldLoe, 0,
         0},
        {"open, bad name", true, [](Dispatch& d) { return d.Open(""); }, 330, 0x7777014A, kOldLoe, 0, 0},
        {"open", true, [](Dispatch& d) { return d.Open(); }, 0, 0x77770000, 0xABCD0001, 0, 0},
    };
    // A live case gets a fresh Process and terminates it at the end, so no case sees another's
    // queue, devices or keys.
    for (const Case& c : cases) {
        if (c.live) {
            ASSERT_EQ(Init(), 0) << c.what;
        }
        // A recorder per case, so the event check sees only this case's events.
        EventRecorder events;
        auto record = c.record(*this);
        record->LOE = kOldLoe;
        record->rc = kOldRc;
        // 7 is a value dispatch never leaves, so a read case shows that dataAvailable was
        // overwritten.
        record->dataAvailable = 7;
        const int status = Run(*record);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(record->rc, c.rc) << c.what;
        EXPECT_EQ(record->requestComplete, 1) << c.what;
        EXPECT_EQ(record->LOE, c.loe) << c.what;
        // dataAvailable is only checked for reads; other requests may leave it as it was.
        if (record->msgType == REQ_POSREAD) {
            EXPECT_EQ(record->dataAvailable, c.dataAvailable) << c.what;
        }
        bool logged = false;
        // The expected event need only appear among those recorded; cases with event 0 must log
        // neither number.
        for (const RecordedEvent& e : events.events()) logged |= e.eventId == c.event;
        EXPECT_EQ(logged, c.event != 0) << c.what;
        if (c.live) {
            auto term = NewRecord(REQ_POSTERM);
            ASSERT_EQ(Run(*term), 0) << c.what;
        }
    }
}

TEST_F(Dispatch, QueueWriteThenReadThroughRecords) {
    ASSERT_EQ(Init(), 0);
    // Clears the wakeup the initialise left, so the next drain counts only the write's wakeup.
    client.drain();
    auto write = Write({0x4210, 5, 6});
    ASSERT_EQ(Run(*write), 0);
    EXPECT_EQ(client.drain(), 1);

    auto shortRead = Read(15);
    shortRead->rc = 0x00001111;
    // A 15-byte read is refused with 312 (0x138); the message stays queued, as the next read of
    // 100 bytes returns it.
    EXPECT_EQ(Run(*shortRead), 312);
    EXPECT_EQ(shortRead->rc, 0x01381111u) << "the status of a queue read goes into rc's high half";
    EXPECT_EQ(shortRead->dataAvailable, 0);

    auto read = Read(100);
    read->LOE = 0x00004321;
    ASSERT_EQ(Run(*read), 0);
    QueueMsg m;
    // memcpy rather than a cast, as the message lies in the record's byte data without a
    // guaranteed alignment.
    std::memcpy(&m, read->queueMessage(), sizeof m);
    EXPECT_EQ(m.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(m.msg, 0x4210u);
    EXPECT_EQ(m.mp1, 5u);
    EXPECT_EQ(m.mp2, 6u);
    // 0x10 in the high half is the 16 bytes returned; the low half 0x4321 set by the test is kept.
    EXPECT_EQ(read->LOE, 0x00104321u) << "count in the high half, the low half kept";
    EXPECT_EQ(read->dataAvailable, 1);
}

TEST_F(Dispatch, ProcessKeysAreSetAllOrNothing) {
    // Starting values that differ from defaults, so a partly applied refused set would show in the
    // checks below.
    ASSERT_EQ(Init({{"readTimeout", 100}, {"vdevTimeout", 3}}), 0);
    Process* process = Current();
    ASSERT_EQ(process->ReadTimeout(), 100);

    struct Case {
        const char* what;
        std::vector<Arg> args;
        int expected;
    };
    // Each refused set includes a valid readTimeout 5 before the bad entry, so any change to
    // readTimeout would show a partial apply.
    const Case refused[] = {
        {"msgLimit 15", {{"readTimeout", 5}, {"msgLimit", 15}}, 310},
        {"msgLimit above 16 bits", {{"readTimeout", 5}, {"msgLimit", 65536}}, 310},
        {"negative vdevTimeout", {{"readTimeout", 5}, {"vdevTimeout", -1}}, 310},
        {"integer key as text", {{"readTimeout", 0, 0, "5"}}, 334},
        {"a subsystem key refused", {{"readTimeout", 5}, {"traceOptions", 3}, {"pollList", 1}}, 334},
        {"subsystem keys after a refused process key", {{"traceOptions", 3}, {"msgLimit", 15}}, 310},
    };
    for (const Case& c : refused) {
        auto record = IOCtl(305, c.args);
        EXPECT_EQ(Run(*record), c.expected) << c.what;
        EXPECT_EQ(process->ReadTimeout(), 100) << c.what;
        EXPECT_EQ(process->MsgLimit(), 128u) << c.what;
        EXPECT_EQ(process->VdevTimeout(), 3) << c.what;
        EXPECT_EQ(scope.comd().traceOptions, 0)
            << c.what << ": COMD's keys change only with the process keys";
    }

    // 65535 is the largest msgLimit accepted, while 65536 above is refused; queueHandle 99 is
    // accepted but has no effect after initialise.
    auto set = IOCtl(305, {{"readTimeout", 7}, {"msgLimit", 65535}, {"queueHandle", 99}});
    ASSERT_EQ(Run(*set), 0);
    EXPECT_EQ(process->Queue()->MsgLimit(), 65535u) << "applied to the queue";
    EXPECT_EQ(process->QueueInfo().useQueue, 1) << "queueHandle is ignored after initialise";

    auto get = IOCtl(
        302, {{"readTimeout", -1}, {"msgLimit", -1, 1, "", 1}, {"vdevTimeout", -1}, {"queueHandle", -1}});
    ASSERT_EQ(Run(*get), 0);
    EXPECT_EQ(ArgAt(*get, 0).value, 7);
    EXPECT_EQ(ArgAt(*get, 1).value, -1) << "noCopyBack";
    EXPECT_EQ(ArgAt(*get, 2).value, 3);
    EXPECT_EQ(ArgAt(*get, 3).value, 0) << "0 while messages go to the queue";
}

// The window only needs to exist and receive posted messages, so its procedure ignores everything.
plat::LResult QuietProc(plat::Hwnd, uint32_t, plat::WParam, plat::LParam) {
    return 0;
}

TEST_F(Dispatch, QueueHandleMustBeAWindowOfTheInitialisingProcess) {
    // The pid in the class name keeps concurrent runs from registering the same class.
    const std::string className = "VeskDispatchTest" + std::to_string(getpid());
    ASSERT_EQ(plat::registerClass(className, QuietProc, 0), 0u);
    const plat::Hwnd window = plat::createWindow(className, "t", 0, 0, nullptr);
    ASSERT_NE(window, 0u);
    const auto handle = static_cast<int32_t>(window);

    // The same record from another process: the window is not that process's.
    PeerIdentity other = Self();
    other.pid = getppid();
    auto foreign = InitRecord("app", "x.res", {{"queueHandle", handle}});
    foreign->pid = static_cast<uint32_t>(other.pid);
    // The same window is refused for a peer that is not its owner, with 310 like a window that
    // does not exist.
    EXPECT_EQ(message.DispatchProcessMessage(*foreign, other, client.serverHandle()), 310);
    EXPECT_EQ(Init({{"queueHandle", 0x7FFFFFF0}}), 310) << "no such window";

    ASSERT_EQ(Init({{"queueHandle", handle}}), 0);
    // Once a window is named, messages go to it rather than to the queue, so useQueue is 0.
    EXPECT_EQ(Current()->QueueInfo().useQueue, 0);
    auto get = IOCtl(302, {{"queueHandle", 0}});
    ASSERT_EQ(Run(*get), 0);
    EXPECT_EQ(ArgAt(*get, 0).value, handle);

    scope.comd().PostClientMessage(nullptr, 0x4213, 1, 2);
    plat::Msg msg;
    // PM_REMOVE takes the posted message off the window's queue, so it cannot leak into later
    // tests.
    ASSERT_TRUE(plat::peekMessage(msg, window, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, 0x4213u);

    auto term = NewRecord(REQ_POSTERM);
    EXPECT_EQ(Run(*term), 0);
    // The window and class are removed only after the terminate, so the server never posts to a
    // destroyed window.
    plat::destroyWindow(window);
    plat::unregisterClass(className);
}

// The window an application named is its process's only while that process runs: once it has ended,
// the next process to make a window may take its place in the directory of windows, and the same
// handle with it. Messages for the application that ended never go to that one.
TEST_F(Dispatch, MessagesForAnApplicationThatEndedNeverReachTheProcessThatTookItsWindowsHandle) {
    // Killing and waiting below make sure the first helper has ended before another can take its
    // window's handle.
    const UiHelper ui;
    std::unique_ptr<vesktest::OutputChild> application;
    plat::Hwnd window = 0;
    PeerIdentity peer{};
    ASSERT_NO_FATAL_FAILURE(StartApplication(ui, application, window, peer));

    // Delivered while it runs.
    scope.comd().PostClientMessage(nullptr, kNotice, 1, 2);
    EXPECT_TRUE(
        vesktest::eventually([&] { return application->out().find("got 16915") != std::string::npos; }));
    application->kill(SIGKILL);
    // The exit must be reaped before the next helper starts, or the window may not be released
    // yet.
    ASSERT_TRUE(application->waitExit(std::chrono::seconds(10)).has_value());

    vesktest::OutputChild other(ui.program, ui.args, ui.environment);
    // The test depends on the handle being reused; if another handle comes back, it stops here
    // rather than pass vacuously.
    ASSERT_EQ(ReadyWindow([&] { return other.out(); }), window)
        << "the next process did not take the same handle";
    ASSERT_NO_FATAL_FAILURE(ExpectNoNoticeReaches(window, [&] { return other.out(); }));
    EXPECT_TRUE(plat::postMessage(window, plat::WM_CLOSE, 0, 0));
    // Closing the window ends the helper, which the test expects to exit with status 7.
    EXPECT_EQ(other.waitExit(std::chrono::seconds(10)), 7);
}

// The clock tick /proc counts process starts in (since boot), now.
uint64_t BootClockTick() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // A ticks-per-second value such as 100 gives 10,000,000 nanoseconds per tick.
    const uint64_t ticksPerSecond = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    const uint64_t nanosPerTick = 1'000'000'000ull / ticksPerSecond;
    // Boot time in whole ticks: with 100 ticks per second, 5.5 seconds since boot gives 550.
    return (static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec)) /
           nanosPerTick;
}

// A child started under a process id of our choosing (clone3 with set_tid, which needs root): how a
// test plays the system giving an ended process's id to a new one. Its standard output is kept.
class ChildUnderPid {
  public:
    ChildUnderPid(pid_t pid, const std::filesystem::path& program, std::vector<std::string> args,
                  std::vector<std::string> environment) {
        // argv[0] is the program path, which execve also takes as the file to run.
        args.insert(args.begin(), program.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2] = {-1, -1};
        // On failure pid_ stays -1, so the destructor neither kills nor reaps anything.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        clone_args request{};
        request.exit_signal = SIGCHLD;
        // set_tid points at the local pid copy, which only has to live until the syscall returns;
        // one entry asks for that id in the innermost pid namespace.
        request.set_tid = reinterpret_cast<uintptr_t>(&pid);
        request.set_tid_size = 1;
        const long child = ::syscall(SYS_clone3, &request, sizeof request);
        // The child shares a copy of this address space until execve; _exit(127) ends it without
        // running this process's destructors if exec fails.
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // errno is read before close, which could overwrite it.
        error_ = child < 0 ? errno : 0;
        ::close(out[1]);
        if (child < 0) {
            ::close(out[0]);
            return;
        }
        pid_ = static_cast<pid_t>(child);
        outFd_ = out[0];
        ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    }
    ~ChildUnderPid() {
        // SIGKILL then waitpid, so the child never outlives the test or stays a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) ::close(outFd_);
    }
    ChildUnderPid(const ChildUnderPid&) = delete;
    ChildUnderPid& operator=(const ChildUnderPid&) = delete;

    pid_t pid() const { return pid_; }
    int error() const { return error_; }
    // What it wrote so far.
    const std::string& out() {
        char chunk[4096];
        ssize_t n = 0;
        while (outFd_ >= 0 && (n = ::read(outFd_, chunk, sizeof chunk)) > 0) out_.append(chunk, size_t(n));
        return out_;
    }

  private:
    pid_t pid_ = -1;
    int error_ = 0;
    int outFd_ = -1;
    std::string out_;
};

// The same, when the ended application's process id is given to the process that takes its window's
// handle: its id is no proof, the process must be the one that named the window.
TEST_F(Dispatch, MessagesForAnApplicationThatEndedNeverReachALaterProcessUnderItsId) {
    const UiHelper ui;
    std::unique_ptr<vesktest::OutputChild> application;
    plat::Hwnd window = 0;
    PeerIdentity peer{};
    ASSERT_NO_FATAL_FAILURE(StartApplication(ui, application, window, peer));
    // The ended process's start time, so the test can show the later process under the same id is
    // told apart from it.
    const uint64_t endedStart = plat::ui::ProcessIdentity::startTime(static_cast<uint32_t>(peer.pid));
    ASSERT_NE(endedStart, 0u);
    application->kill(SIGKILL);
    ASSERT_TRUE(application->waitExit(std::chrono::seconds(10)).has_value());

    // A start time counts clock ticks: a process started in the ended one's tick would be that process
    // for everyone who reads /proc. The system gives an id back that soon only to clone3 with set_tid,
    // so the later process starts in a later tick, as it would wherever an id comes back.
    ASSERT_TRUE(vesktest::eventually([&] { return BootClockTick() > endedStart; }));
    ChildUnderPid later(peer.pid, ui.program, ui.args, ui.environment);
    // clone3 with set_tid fails with EPERM without privilege and ENOSYS on kernels without clone3;
    // both skip the test rather than fail it.
    if (later.error() == EPERM || later.error() == ENOSYS)
        GTEST_SKIP() << "a process id cannot be chosen here: " << std::strerror(later.error());
    ASSERT_EQ(later.pid(), peer.pid) << std::strerror(later.error());
    // Same pid, different start time: only the pair of both tells the two processes apart.
    ASSERT_NE(plat::ui::ProcessIdentity::startTime(static_cast<uint32_t>(later.pid())), endedStart)
        << "the later process started in the ended one's clock tick";
    ASSERT_EQ(ReadyWindow([&] { return later.out(); }), window) << "the later process took another handle";
    ASSERT_NO_FATAL_FAILURE(ExpectNoNoticeReaches(window, [&] { return later.out(); }));
}

TEST_F(Dispatch, DeviceHandlesGoToTheirVirtualDevice) {
    ASSERT_EQ(Init(), 0);
    fakeVdevLog() = {};
    // Handles 1 to 31 are given out in order; the handle is returned in LOE's low half while the
    // deviceHandle field is left at -1.
    for (int expected = 1; expected <= 31; ++expected) {
        auto open = Open();
        ASSERT_EQ(Run(*open), 0);
        ASSERT_EQ(open->LOE & 0xFFFF, static_cast<uint32_t>(expected));
        EXPECT_EQ(open->deviceHandle, -1);
    }
    auto full = Open();
    // 31 device handles is the limit; the 32nd open is refused with 309.
    EXPECT_EQ(Run(*full), 309);

    auto close = NewRecord(REQ_POSCLOSE);
    close->deviceHandle = 4;
    EXPECT_EQ(Run(*close), 0);
    auto again = Open();
    ASSERT_EQ(Run(*again), 0);
    // After closing handle 4, the next open reuses it instead of taking a new one.
    EXPECT_EQ(again->LOE & 0xFFFF, 4u) << "the lowest free handle";

    auto read = Read(10, 3);
    // The high half is set to all ones so the check below shows that a device read leaves LOE's
    // high half alone.
    read->LOE = 0xFFFF0000;
    ASSERT_EQ(Run(*read), 0);
    EXPECT_EQ(read->data[0], 0x5A);
    EXPECT_EQ(read->LOE, 0xFFFF0001u);
    EXPECT_EQ(read->dataAvailable, 0);

    scope.comd().NotifyDeviceReleased(DeviceID{1, 2, 3}, 3);
    // The release notice reaches each of the 31 open handles, whatever the device.
    EXPECT_EQ(fakeVdevLog().notices, 31);
    auto term = NewRecord(REQ_POSTERM);
    ASSERT_EQ(Run(*term), 0);
    // 32 opens in all: handle 4 closed by the client, the other 31 by the terminate.
    EXPECT_EQ(fakeVdevLog().closes, 32) << "one by the client, the rest by the terminate";
}

TEST_F(Dispatch, ArgumentsFromEntries) {
    auto record = NewRecord(REQ_POSIOCTL);
    SetArgs(*record,
            {{"named", 5, 2}, {"", 9, 0, "pos"}, {"", 0, 1}, {"ignored", 5, 4}, {"text", 1, 0, "t"}});
    std::vector<PosArgEntry> args;
    ASSERT_EQ(ArgsFromEntries(*record, args), 0);
    ASSERT_EQ(args.size(), 5u);
    EXPECT_TRUE(args[0].is("named") && !args[0].isText && args[0].number == 5);
    EXPECT_EQ(args[1].kind, PosArgEntry::Kind::Positional);
    EXPECT_EQ(args[1].number, 9);
    EXPECT_EQ(args[1].textView(), "pos");
    EXPECT_EQ(args[2].kind, PosArgEntry::Kind::Skipped);
    EXPECT_EQ(args[3].kind, PosArgEntry::Kind::Skipped);
    EXPECT_TRUE(args[4].is("text") && args[4].isText && args[4].number == 0);

    // Overwrites the first 32 bytes of data, where the first entry's name is, leaving it without a
    // terminating zero.
    std::memset(record->data, 'n', 32);  // a name without its terminating zero
    EXPECT_EQ(ArgsFromEntries(*record, args), 334);
    // On refusal the output vector is emptied, so no partial list is left for the caller.
    EXPECT_TRUE(args.empty());
}

TEST(DumpProcessContents, PrintsTheRecordExactly) {
    logtest::DebugCapture capture;
    auto record = InitRecord("shop", "shop.res", {{"msgLimit", 0x20}, {"who", 0, 0, "me"}});
    record->version = 0x10;
    record->tid = 7;
    record->dataEvent = 0x44;
    SetField(record->MemoryName, sizeof record->MemoryName, "mem");
    // 20 'E's come back in the dump, the field's full length, since no zero ends it.
    std::memset(record->EventName, 'E',
                sizeof record->EventName);  // unterminated: printed to the field's end
    DumpProcessContents(*record);
    const std::string pid = std::to_string(getpid());
    // The field order and widths of the dump are fixed; any change to DumpProcessContents' format
    // breaks this exact comparison.
    const std::string expected =
        "AppMessage:\n"
        "  version:         0x10\n"
        "  appType:         0x0\n"
        "  pid:             " +
        pid +
        "\n"
        "  tid:             7\n"
        "  LOE:             0\n"
        "  rc:              0\n"
        "  requestComplete: 0\n"
        "  dataAvailable:   0\n"
        "  msgType:         0x1401\n"
        "  deviceHandle:    0\n"
        "  request:         0\n"
        "  nargs:           2\n"
        "  nBytes:          0\n"
        "  MemoryName:      mem\n"
        "  sharedMemory:    0x0\n"
        "  sharedObject:    0x0\n"
        "  EventName:       EEEEEEEEEEEEEEEEEEEE\n"
        "  dataEvent:       0x44\n"
        "  readTimeout:     0\n"
        "  codePage:        0\n"
        "  fUnicode:        0\n"
        "  dbcsVector:      \n"
        "  applName:        shop\n"
        "  resourceFile:    shop.res\n"
        "  resource #:      0\n"
        "    Name:          msgLimit\n"
        "    value:         0x20\n"
        "  resource #:      1\n"
        "    Name:          who\n"
        "    value:         me\n";
    EXPECT_EQ(capture.text(), expected);
}

}  // namespace
