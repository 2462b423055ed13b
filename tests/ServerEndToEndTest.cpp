// The device server and its clients as real processes: KIVCTRL from a scratch install tree, clients
// through kivlib32 (this test process itself, and kivclient processes), and a hostile client that
// speaks the window transport by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client/ClientApiBinding.h"
#include "core/requests/AppMessage.h"
#include "core/requests/RequestEnvelope.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/ObjectName.h"
#include "platform/process/ProcessControl.h"
#include "platform/shm/FileMapping.h"
#include "platform/shm/NamedSegment.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/Endpoint.h"
#include "tests/support/ScratchInstall.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;
using vesktest::ScratchInstall;

constexpr int kStatusNotInitialised = 302;
constexpr int kStopBoundMs = 5000;

class ServerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { install_.writeSysLevel(2, 1, 3, "E2E0001"); }

    void TearDown() override {
        kivclient::termClientApi();
        plat::setInstallRoot({});
        if (!server_.started()) return;
        stopServer();
    }

    void startServer() {
        server_ = Child(install_, "KIVCTRL");
        ASSERT_TRUE(server_.started());
        ASSERT_TRUE(eventually([&] { return window() != 0; })) << "no server window";
    }

    // WM_CLOSE, as the launcher sends it: the server must end with 0 within the bound.
    void stopServer() {
        const plat::Hwnd hwnd = window();
        ASSERT_NE(hwnd, 0u);
        ASSERT_TRUE(plat::postMessage(hwnd, plat::WM_CLOSE, 0, 0));
        uint32_t code = 1;
        ASSERT_TRUE(server_.waitExit(std::chrono::milliseconds(kStopBoundMs), code)) << "server did not stop";
        EXPECT_EQ(code, 0u);
        server_ = Child();
    }

    static plat::Hwnd window() { return plat::findWindow(kServerWindowClass, kServerWindowTitle); }

    // This process as a client, through the binding and the scratch tree's libkivlib32.so.
    void useScratchLibrary() { plat::setInstallRoot(install_.root()); }

    void debugFlags() {
        install_.writeFile("debug.on", "");
        install_.writeFile("process.on", "");
    }
    std::string debugLog() const { return install_.readFile("log/kivctrl.log"); }

    ScratchInstall install_{"KIVCTRL", "kivclient", "kivmenu"};
    Child server_;
};

int initialise(std::initializer_list<PosArg> args = {}) {
    std::vector<PosArg> list(args);
    return kivclient::posInitialize("E2EAPP", "e2e.res", 0, 0, list.empty() ? nullptr : list.data(),
                                    static_cast<int>(list.size()));
}

struct QueueMessage {
    uint32_t pid, msg, mp1, mp2;
};

TEST_F(ServerEndToEnd, ServesAClientThroughKivlib32) {
    startServer();
    useScratchLibrary();

    int version = 0, release = 0, modification = 0;
    ASSERT_EQ(initialise({{"readTimeout", 0}}), 0) << errno;
    ASSERT_EQ(kivclient::posVersion(&version, &release, &modification), 0) << errno;
    EXPECT_EQ(version, 2);
    EXPECT_EQ(release, 1);
    EXPECT_EQ(modification, 3);

    // Queue writes come back in order, stamped with the server's pid.
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t words[3] = {0x4210, i, i * 10};
        ASSERT_GE(kivclient::posWrite(0, words, sizeof words), 0) << errno;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        QueueMessage message{};
        ASSERT_EQ(kivclient::posRead(0, &message, sizeof message), 16) << errno;
        EXPECT_EQ(message.pid, static_cast<uint32_t>(server_.pid()));
        EXPECT_EQ(message.msg, 0x4210u);
        EXPECT_EQ(message.mp1, i);
        EXPECT_EQ(message.mp2, i * 10);
    }

    // An empty queue with a read time-out: the read waits, then returns nothing.
    PosArg set[] = {{"readTimeout", 30}, {"msgLimit", 40}};
    ASSERT_EQ(kivclient::posIOCtl(0, POS_SYS_SET_VALUES, set, 2), 0) << errno;
    QueueMessage none{};
    EXPECT_EQ(kivclient::posRead(0, &none, sizeof none), 0) << errno;

    // The process keys read back as set.
    PosArg get[] = {{"readTimeout", -1}, {"msgLimit", -1}, {"vdevTimeout", -1}};
    ASSERT_EQ(kivclient::posIOCtl(0, POS_SYS_GET_VALUES, get, 3), 0) << errno;
    EXPECT_EQ(get[0].value, 30);
    EXPECT_EQ(get[1].value, 40);
    EXPECT_EQ(get[2].value, 0);

    // A too small msgLimit is refused and changes nothing.
    PosArg bad[] = {{"readTimeout", 99}, {"msgLimit", 15}};
    EXPECT_LT(kivclient::posIOCtl(0, POS_SYS_SET_VALUES, bad, 2), 0);
    EXPECT_EQ(errno, 310);

    EXPECT_LT(kivclient::posClose(0), 0);
    EXPECT_EQ(errno, 311);

    EXPECT_EQ(kivclient::termClientApi(), 0);
    EXPECT_LT(kivclient::posVersion(&version, &release, &modification), 0);
    EXPECT_EQ(errno, kStatusNotInitialised);
}

// A program that returns from main without PosTerm is terminated by the binding's exit handler, after
// the main thread's own objects (its message queue among them) have already been destroyed.
TEST_F(ServerEndToEnd, AClientThatEndsWithoutTermIsTerminatedAtExit) {
    startServer();
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const std::vector<std::string> argv = {"client_exit_helper", install_.root().string(), "EXITER",
                                               "server"};
        plat::Handle process = plat::kNullHandle;
        ASSERT_EQ(plat::spawnProcess(VESK_CLIENT_EXIT_HELPER, argv, {}, process), 0u);
        ASSERT_EQ(plat::waitProcess(process, 30000), 0u);
        uint32_t exitCode = 1;
        EXPECT_EQ(plat::getExitCodeProcess(process, exitCode), 0u);
        EXPECT_EQ(exitCode, 0u) << "the client did not end cleanly";
        plat::closeHandle(process);
    }
    // The server still serves.
    useScratchLibrary();
    ASSERT_EQ(initialise({{"readTimeout", 0}}), 0) << errno;
    EXPECT_EQ(kivclient::termClientApi(), 0);
}

TEST_F(ServerEndToEnd, VersionIsZeroWithoutSysLevel) {
    std::filesystem::remove(install_.root() / "syslevel.kiv");
    startServer();
    useScratchLibrary();
    ASSERT_EQ(initialise(), 0) << errno;
    int version = -1, release = -1, modification = -1;
    ASSERT_EQ(kivclient::posVersion(&version, &release, &modification), 0) << errno;
    EXPECT_EQ(version + release + modification, 0);
}

TEST_F(ServerEndToEnd, ServesSeveralClientsAtOnce) {
    startServer();
    std::vector<Child> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back(install_, "kivclient", std::vector<std::string>{"--loop", "200"});
    for (Child& client : clients) {
        uint32_t code = 99;
        ASSERT_TRUE(client.waitExit(60s, code));
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(ServerEndToEnd, TerminatesAClientThatWasKilled) {
    debugFlags();
    startServer();
    Child victim(install_, "kivclient", {"--init-and-wait"});
    ASSERT_TRUE(victim.started());
    // Killed only once its initialise was answered: a client that dies before that never was one, and
    // the server refuses its initialise (its objects have no living holder) instead of ending it.
    const std::string initLine = "pid=" + std::to_string(victim.pid());
    ASSERT_TRUE(eventually([&] {
        const std::string log = debugLog();
        const size_t init = log.find(initLine);
        return init != std::string::npos && log.find("API Results:", init) != std::string::npos;
    })) << "the client never initialised";
    victim.kill(SIGKILL);
    uint32_t code = 0;
    ASSERT_TRUE(victim.waitExit(10s, code));

    const std::string ended = "Client " + std::to_string(victim.pid()) + " ended without PosTerm: terminated";
    EXPECT_TRUE(eventually([&] { return debugLog().find(ended) != std::string::npos; })) << debugLog();

    // The server goes on serving.
    useScratchLibrary();
    ASSERT_EQ(initialise(), 0) << errno;
}

// The names of the run's namespace in shared memory that hold `text`.
std::vector<std::string> sharedNamesWith(const std::string& text) {
    std::string prefix = plat::objectKeyPrefix();
    prefix.erase(0, 1);  // the key's leading "/"
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(plat::kSharedMemoryDirectory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.find(text) != std::string::npos) names.push_back(name);
    }
    return names;
}

// Clients killed at random moments around their initialise leave nothing behind in shared memory that the
// next process of the layer would not remove.
TEST_F(ServerEndToEnd, ClientsKilledAroundTheirInitialiseLeaveNoObjectsBehind) {
    startServer();
    std::mt19937 random(20240613);
    std::vector<pid_t> killed;
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<Child> clients;
        for (int i = 0; i < 10; ++i)
            clients.emplace_back(install_, "kivclient", std::vector<std::string>{"--init-and-wait"});
        for (Child& client : clients) {
            // A random moment from the start of the program to well past its initialise.
            const timespec pause{0, static_cast<long>(random() % 4'000'000)};
            ::nanosleep(&pause, nullptr);
            client.kill(SIGKILL);
            uint32_t code = 0;
            ASSERT_TRUE(client.waitExit(10s, code));
            killed.push_back(client.pid());
        }
    }
    // The next process of the layer sweeps at its first named object.
    Child next(install_, "kivclient");
    uint32_t code = 99;
    ASSERT_TRUE(next.waitExit(20s, code));
    EXPECT_EQ(code, 0u);
    // The clients' records and semaphores have no names; nothing of theirs shows there.
    EXPECT_EQ(sharedNamesWith("KIVLIB32"), std::vector<std::string>{});
    // Nor a creator's private name.
    EXPECT_EQ(sharedNamesWith("~t"), std::vector<std::string>{});
    // The server goes on serving.
    useScratchLibrary();
    ASSERT_EQ(initialise(), 0) << errno;
}

// A client that speaks the transport by hand, without kivlib32.
class RawClient {
  public:
    explicit RawClient(plat::Hwnd server) : server_(server) {
        mappingName_ = "E2ERAW_" + std::to_string(getpid());
        semaphoreName_ = "E2ESEM_" + std::to_string(getpid());
        if (plat::createFileMapping(mappingName_.c_str(), sizeof(_AppMessage), mapping_) == 0) {
            void* view = nullptr;
            if (plat::mapViewOfFile(mapping_, view) == 0) record_ = static_cast<_AppMessage*>(view);
        }
        plat::createSemaphore(semaphoreName_.c_str(), 0, 1000, semaphore_);
        plat::fileMappingDescriptor(mapping_, descriptors_[kInitialiseRecordDescriptor]);
        plat::semaphoreDescriptor(semaphore_, descriptors_[kInitialiseSemaphoreDescriptor]);
    }
    ~RawClient() {
        for (int fd : descriptors_) {
            if (fd >= 0) ::close(fd);
        }
        if (record_ != nullptr) plat::unmapViewOfFile(record_);
        if (mapping_ != plat::kNullHandle) plat::closeHandle(mapping_);
        if (semaphore_ != plat::kNullHandle) plat::closeHandle(semaphore_);
    }

    _AppMessage& record() { return *record_; }
    RequestEnvelope envelope(uint32_t code, uint32_t token = 0) const {
        RequestEnvelope e{};
        e.msgType = code;
        e.pid = static_cast<uint32_t>(getpid());
        std::strncpy(e.mappingName, mappingName_.c_str(), sizeof e.mappingName - 1);
        std::strncpy(e.semaphoreName, semaphoreName_.c_str(), sizeof e.semaphoreName - 1);
        e.serverRecord = token;
        return e;
    }
    // The window procedure's result, or -1 when the send itself failed. Every send carries the objects'
    // descriptors, as an initialise must.
    int64_t send(uint32_t code, const void* data, uint32_t size) {
        plat::CopyDataStruct block{code, size, const_cast<void*>(data)};
        plat::LResult result = 0;
        if (plat::trySendMessageWithDescriptors(server_, plat::WM_COPYDATA, 0,
                                                reinterpret_cast<plat::LParam>(&block), descriptors_,
                                                result) != 0)
            return -1;
        return result;
    }
    // Cuts the shared object behind the record to nothing, as a hostile client can.
    bool cutShort() const {
        std::string key;
        if (plat::objectKey(mappingName_, key) != 0) return false;
        const int fd = ::shm_open(key.c_str(), O_RDWR, 0);
        const bool cut = fd >= 0 && ::ftruncate(fd, 0) == 0;
        if (fd >= 0) ::close(fd);
        return cut;
    }
    void fillInitialise() {
        std::memset(record_, 0, sizeof *record_);
        record_->pid = static_cast<uint32_t>(getpid());
        record_->msgType = REQ_POSINIT;
        std::strcpy(record_->applName, "RAW");
        std::strcpy(record_->resourceFile, "raw.res");
    }

  private:
    plat::Hwnd server_;
    std::string mappingName_, semaphoreName_;
    plat::Handle mapping_ = plat::kNullHandle;
    plat::Handle semaphore_ = plat::kNullHandle;
    _AppMessage* record_ = nullptr;
    std::array<int, kInitialiseDescriptors> descriptors_{-1, -1};
};

TEST_F(ServerEndToEnd, RefusesHostileRequestsAndKeepsServing) {
    startServer();
    Child other(install_, "kivclient", {"--init-and-wait"});
    RawClient raw(window());

    // Envelopes shorter than 64 bytes, for every request code.
    std::vector<uint8_t> bytes(64, 0);
    for (uint32_t code = REQ_POSINIT; code <= REQ_POSVERSION; ++code) {
        for (uint32_t size : {0u, 1u, 32u, 63u})
            EXPECT_EQ(raw.send(code, bytes.data(), size), 0) << code << "/" << size;
    }

    // Names not terminated inside their fields.
    RequestEnvelope unterminated = raw.envelope(REQ_POSINIT);
    std::memset(unterminated.mappingName, 'A', sizeof unterminated.mappingName);
    raw.fillInitialise();
    EXPECT_EQ(raw.send(REQ_POSINIT, &unterminated, sizeof unterminated), 0);
    unterminated = raw.envelope(REQ_POSINIT);
    std::memset(unterminated.semaphoreName, 'B', sizeof unterminated.semaphoreName);
    EXPECT_EQ(raw.send(REQ_POSINIT, &unterminated, sizeof unterminated), 0);

    // A record that names another process is not served for it.
    raw.fillInitialise();
    raw.record().pid = 1;
    RequestEnvelope init = raw.envelope(REQ_POSINIT);
    const int64_t forgedPid = raw.send(REQ_POSINIT, &init, sizeof init);
    EXPECT_TRUE(forgedPid == 0 || (raw.record().rc & 0xFFFF) == 321) << forgedPid;

    // Tokens the server never gave this process: every one refused, the record left alone.
    for (uint32_t code : {REQ_POSIOCTL, REQ_POSREAD, REQ_POSWRITE, REQ_POSTERM, REQ_POSVERSION}) {
        for (uint32_t token = 0; token < 600; ++token) {
            raw.record().requestComplete = 0;
            RequestEnvelope forged = raw.envelope(code, token);
            ASSERT_EQ(raw.send(code, &forged, sizeof forged), 0) << code << " token " << token;
            ASSERT_EQ(raw.record().requestComplete, 0);
        }
        for (uint32_t token : {0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
            RequestEnvelope forged = raw.envelope(code, token);
            EXPECT_EQ(raw.send(code, &forged, sizeof forged), 0);
        }
    }

    // Random envelopes of random sizes and codes.
    std::mt19937 random(12345);
    std::vector<uint8_t> noise(160);
    for (int i = 0; i < 3000; ++i) {
        for (auto& b : noise) b = static_cast<uint8_t>(random());
        const uint32_t code = 0x13FF + random() % 12;
        const int64_t result = raw.send(code, noise.data(), random() % noise.size());
        ASSERT_TRUE(result == 0 || result == 1) << result;
    }

    // A well-formed initialise of the same raw client is still served, and so is the other client.
    raw.fillInitialise();
    init = raw.envelope(REQ_POSINIT);
    ASSERT_EQ(raw.send(REQ_POSINIT, &init, sizeof init), 1);
    EXPECT_EQ(raw.record().requestComplete, 1);
    EXPECT_EQ(raw.record().rc & 0xFFFF, 0u);
    const uint32_t token = raw.record().serverMemory;
    EXPECT_NE(token, 0u);
    RequestEnvelope version = raw.envelope(REQ_POSVERSION, token);
    ASSERT_EQ(raw.send(REQ_POSVERSION, &version, sizeof version), 1);
    EXPECT_EQ(raw.record().rc, 0x02010300u);
    RequestEnvelope term = raw.envelope(REQ_POSTERM, token);
    ASSERT_EQ(raw.send(REQ_POSTERM, &term, sizeof term), 1);
    EXPECT_EQ(raw.record().serverMemory, 0u);
    // The token is gone with the terminate.
    EXPECT_EQ(raw.send(REQ_POSVERSION, &version, sizeof version), 0);

    // A record cut short under the server: refused, and the client ended, not the server.
    raw.fillInitialise();
    ASSERT_EQ(raw.send(REQ_POSINIT, &init, sizeof init), 1);
    const uint32_t cutToken = raw.record().serverMemory;
    ASSERT_TRUE(raw.cutShort());
    RequestEnvelope afterCut = raw.envelope(REQ_POSIOCTL, cutToken);
    EXPECT_EQ(raw.send(REQ_POSIOCTL, &afterCut, sizeof afterCut), 0);
    EXPECT_EQ(raw.send(REQ_POSIOCTL, &afterCut, sizeof afterCut), 0) << "the broken view must be gone";

    uint32_t code = 0;
    EXPECT_FALSE(other.waitExit(0ms, code)) << "the other client ended with " << code;
    useScratchLibrary();
    ASSERT_EQ(initialise(), 0) << errno;
}

// A process of the server's user that opens many connections to the server's socket and says nothing
// keeps no other client out.
TEST_F(ServerEndToEnd, IdleConnectionsKeepNoClientOut) {
    constexpr int kIdleConnections = 300;
    startServer();
    // A good client, in a process of its own (a link this process made would outlive its session):
    // it initialises, makes one round trip and terminates. The bound is a second past such a client
    // with nobody in the way, timed in the same run.
    auto timedClient = [&] {
        const auto start = std::chrono::steady_clock::now();
        Child client(install_, "kivclient", {"--loop", "1"});
        uint32_t code = 1;
        EXPECT_TRUE(client.waitExit(std::chrono::milliseconds(kStopBoundMs), code));
        EXPECT_EQ(code, 0u) << "the client failed";
        return std::chrono::steady_clock::now() - start;
    };
    const auto usual = timedClient();
    sockaddr_un address{};
    ASSERT_TRUE(plat::ui::Endpoint::socketAddress(static_cast<uint32_t>(server_.pid()), address));
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only system calls here: the parent has threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int i = 0; i < kIdleConnections; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (fd >= 0) ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{holder};
    ::close(ready[1]);
    pollfd held{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&held, 1, 10'000), 1) << "the idle connections were not made";
    ::close(ready[0]);

    EXPECT_LT(timedClient(), usual + 1s);
    EXPECT_EQ(::kill(holder, 0), 0) << "the connections must still be held";
}

TEST_F(ServerEndToEnd, SecondInstanceEndsAtOnceWithZero) {
    startServer();
    Child second(install_, "KIVCTRL");
    uint32_t code = 99;
    ASSERT_TRUE(second.waitExit(10s, code));
    EXPECT_EQ(code, 0u);
    EXPECT_NE(window(), 0u) << "the first instance must go on";
}

TEST_F(ServerEndToEnd, StopsOnSigtermWithinTheBound) {
    startServer();
    server_.kill(SIGTERM);
    uint32_t code = 1;
    ASSERT_TRUE(server_.waitExit(std::chrono::milliseconds(kStopBoundMs), code));
    EXPECT_EQ(code, 0u);
    server_ = Child();
}

// kivmenu chooses the window's menu items: the status lines reach the status window (and so the debug
// file), exit stops the server; without a server, or with an item the menu lacks, it says so.
TEST_F(ServerEndToEnd, KivmenuReachesTheWindowsMenu) {
    debugFlags();
    startServer();
    auto menu = [&](const char* item) {
        Child kivmenu(install_, "kivmenu", {item});
        uint32_t code = 99;
        EXPECT_TRUE(kivmenu.waitExit(10s, code)) << item;
        return code;
    };
    EXPECT_EQ(menu("status"), 0u);
    EXPECT_TRUE(eventually([&] {
        return debugLog().find("  Name   (ss.pp.dd)  Status EC") != std::string::npos;
    })) << "no status lines";
    EXPECT_EQ(menu("font"), 2u);
    EXPECT_EQ(menu("exit"), 0u);
    uint32_t code = 1;
    ASSERT_TRUE(server_.waitExit(std::chrono::milliseconds(kStopBoundMs), code)) << "server did not stop";
    EXPECT_EQ(code, 0u);
    server_ = Child();
    EXPECT_EQ(menu("status"), 1u) << "no server to reach";
}

// WM_CLOSE is what every other test's TearDown sends; this one only starts and stops.
TEST_F(ServerEndToEnd, StopsOnWmCloseWithinTheBound) {
    startServer();
    stopServer();
}

}  // namespace
