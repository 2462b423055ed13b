/*
 * Helpers shared by the server tests. A scratch install root lives in a temporary directory that
 * is removed with the object, and each named object gets a name unique per process and call. The
 * server is built on the test thread, but its window is created and served on a thread of its own,
 * whose loop outlives WM_QUIT and ends only on a private thread message. A client keeps its
 * request record in a named mapping, keeps a semaphore, and sends requests as WM_COPYDATA blocks.
 * A fake slot service records every call under one mutex and notifies one condition variable, so
 * tests can wait on the call list, and helpers step a manual clock and stop slot threads when a
 * test ends.
 */
#include "server/tests/ServerTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include "core/tests/LogTestSupport.h"
#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"
#include "server/ServerWindow.h"

namespace srvtest {

namespace {

// Named objects of parallel test processes never meet (before any object is named).
[[maybe_unused]] const bool gNamespace = [] {
    ::setenv("VESK_NAMESPACE", ("srvtest" + std::to_string(getpid())).c_str(), 1);
    // The value is never read; it exists only so that the lambda runs during static
    // initialisation.
    return true;
}();

// Ends the window thread's loop.
constexpr uint32_t kEndLoop = plat::WM_USER + 0x3F0;

}  // namespace

ScratchRoot::ScratchRoot() {
    std::string pattern = (logtest::scratchDir() / "root-XXXXXX").string();
    // mkdtemp rewrites the X's of pattern in place, and path_ is set only when it succeeds.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    EXPECT_FALSE(path_.empty());
    for (const char* dir : {"bin", "dll", "log"}) std::filesystem::create_directories(path_ / dir);
}

ScratchRoot::~ScratchRoot() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the tree is gone or path_ is
    // empty.
    std::filesystem::remove_all(path_, ignored);
}

void ScratchRoot::write(const std::string& name, std::string_view bytes) const {
    logtest::writeFile(path_ / name, bytes);
}

std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(VESK_SERVER_FIXTURES) / name;
}

std::string uniqueName(const char* prefix) {
    static std::atomic<int> serial{0};
    // The counter is shared by every caller on every thread; in process 1234 the first
    // uniqueName("srvm") yields "srvm1234-1".
    return std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// ---- the server on its thread ----

RunningServer::RunningServer(const std::filesystem::path& root, ServerFlags flags,
                             std::function<void(Server&)> beforeWindow)
    : server_(std::make_unique<Server>(ServerPaths::ForRoot(root), std::move(flags))) {
    // The hook runs on the test thread before the window exists, so a probe it installs is in
    // place before any message is served.
    if (beforeWindow) beforeWindow(*server_);
    std::promise<std::pair<plat::Hwnd, uint32_t>> created;
    auto ready = created.get_future();
    // The thread uses `created` only up to set_value, and the constructor's ready.get() waits for
    // that, so the reference to the local stays valid.
    thread_ = std::thread([this, &created] {
        const uint32_t registered = RegisterServerWindowClass();
        // A class registered by an earlier RunningServer in this process answers
        // ERROR_CLASS_ALREADY_EXISTS, which counts as success.
        EXPECT_TRUE(registered == 0 || registered == plat::ERROR_CLASS_ALREADY_EXISTS) << registered;
        const plat::Hwnd hwnd = CreateServerWindow(*server_);
        // The queue's thread id is what the destructor posts kEndLoop to.
        created.set_value({hwnd, plat::ensureMessageQueue()});
        // Without a window the thread ends at once; the destructor then posts nothing and only
        // joins.
        if (hwnd == 0) return;
        for (;;) {
            plat::Msg msg;
            // A false return means WM_QUIT: it is noted for quitSeen and the loop carries on
            // serving.
            if (!plat::getMessage(msg)) {
                quit_.store(true);
                continue;
            }
            // kEndLoop arrives as a thread message, so it has no window.
            if (msg.hwnd == 0 && msg.message == kEndLoop) break;
            plat::dispatchMessage(msg);
        }
        // The window is destroyed on the thread that created it.
        plat::destroyWindow(hwnd);
    });
    std::tie(hwnd_, threadId_) = ready.get();
    EXPECT_NE(hwnd_, 0u);
}

RunningServer::~RunningServer() {
    // WM_CLOSE is sent synchronously, so the shutdown it starts has been handled before the loop
    // is told to end.
    if (hwnd_ != 0 && server_->subsystem().Started()) send(plat::WM_CLOSE);
    if (hwnd_ != 0) plat::postThreadMessage(threadId_, kEndLoop, 0, 0);
    thread_.join();
    // The server goes only after the join, so the window thread never calls into a destroyed
    // Server.
    server_.reset();
}

plat::LResult RunningServer::send(uint32_t message, plat::WParam wParam, plat::LParam lParam) const {
    return plat::sendMessage(hwnd_, message, wParam, lParam);
}

// ---- the client ----

TestClient::TestClient(size_t mappingSize)
    : mappingName(uniqueName("srvm")), semaphoreName(uniqueName("srvs")) {
    EXPECT_EQ(plat::createFileMapping(mappingName.c_str(), static_cast<uint32_t>(mappingSize), mapping_), 0u);
    void* view = nullptr;
    EXPECT_EQ(plat::mapViewOfFile(mapping_, view), 0u);
    record_ = static_cast<_AppMessage*>(view);
    // The count starts at 0, so drain counts each release the server makes.
    EXPECT_EQ(plat::createSemaphore(semaphoreName.c_str(), 0, 0x7FFFFFFF, semaphore), 0u);
    EXPECT_EQ(plat::fileMappingDescriptor(mapping_, descriptors_[kInitialiseRecordDescriptor]), 0u);
    EXPECT_EQ(plat::semaphoreDescriptor(semaphore, descriptors_[kInitialiseSemaphoreDescriptor]), 0u);
    // A mapping too small for the record is left as created; only a full one is cleared and
    // stamped with this process's pid.
    if (mappingSize >= kAppMessageSize) {
        std::memset(record_, 0, sizeof *record_);
        record_->pid = static_cast<uint32_t>(getpid());
    }
}

TestClient::~TestClient() {
    // record_ stays null when mapping the view failed, and descriptors still at -1 are skipped.
    if (record_ != nullptr) plat::unmapViewOfFile(record_);
    plat::closeHandle(mapping_);
    plat::closeHandle(semaphore);
    for (int fd : descriptors_) {
        if (fd >= 0) ::close(fd);
    }
}

RequestEnvelope TestClient::envelope(uint32_t code) const {
    RequestEnvelope envelope;
    // Zeroing first means strncpy's limit of size - 1 always leaves a terminating zero, even for a
    // name that is too long.
    std::memset(&envelope, 0, sizeof envelope);
    envelope.msgType = code;
    envelope.pid = static_cast<uint32_t>(getpid());
    std::strncpy(envelope.mappingName, mappingName.c_str(), sizeof envelope.mappingName - 1);
    std::strncpy(envelope.semaphoreName, semaphoreName.c_str(), sizeof envelope.semaphoreName - 1);
    // serverMemory is whatever the server last wrote into the record; before an initialise it is
    // the zero from the constructor.
    envelope.serverRecord = record_->serverMemory;
    return envelope;
}

plat::LResult TestClient::send(plat::Hwnd server, uint32_t code) const {
    return send(server, code, envelope(code));
}

plat::LResult TestClient::send(plat::Hwnd server, uint32_t code, const RequestEnvelope& envelope,
                               uint32_t size) const {
    // size may be smaller than the envelope, which sends a short block; the const_cast is needed
    // because CopyDataStruct takes a non-const pointer.
    plat::CopyDataStruct block{code, size, const_cast<RequestEnvelope*>(&envelope)};
    const auto lParam = reinterpret_cast<plat::LParam>(&block);
    // Only an initialise carries the descriptors; every other code goes through plain sendMessage.
    if (code != REQ_POSINIT) return plat::sendMessage(server, plat::WM_COPYDATA, 0, lParam);
    plat::LResult result = 0;
    EXPECT_EQ(plat::trySendMessageWithDescriptors(server, plat::WM_COPYDATA, 0, lParam, descriptors_, result),
              0u);
    return result;
}

plat::LResult TestClient::sendWith(plat::Hwnd server, uint32_t code, const RequestEnvelope& envelope,
                                   std::span<const int> descriptors) const {
    // Unlike send, this always sends the full envelope and the given descriptors, whatever the
    // code.
    plat::CopyDataStruct block{code, kRequestEnvelopeSize, const_cast<RequestEnvelope*>(&envelope)};
    plat::LResult result = 0;
    EXPECT_EQ(plat::trySendMessageWithDescriptors(
                  server, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LParam>(&block), descriptors, result),
              0u);
    return result;
}

plat::LResult TestClient::initialise(plat::Hwnd server, uint32_t dataEvent) {
    return request(server, REQ_POSINIT, [&](_AppMessage& r) {
        std::strcpy(r.applName, "app");
        std::strcpy(r.resourceFile, "none.res");
        r.dataEvent = dataEvent;
    });
}

plat::LResult TestClient::request(plat::Hwnd server, uint32_t code,
                                  const std::function<void(_AppMessage&)>& setUp) {
    _AppMessage& r = *record_;
    r.msgType = code;
    // The result words are cleared so that a stale rc, LOE or requestComplete from an earlier
    // request is not read as this one's; setUp runs afterwards and may set them.
    r.requestComplete = 0;
    r.rc = 0;
    r.LOE = 0;
    if (setUp) setUp(r);
    return send(server, code);
}

plat::LResult TestClient::postToOwnQueue(plat::Hwnd server, uint32_t msg, uint32_t mp1, uint32_t mp2) {
    return request(server, REQ_POSWRITE, [&](_AppMessage& w) {
        w.deviceHandle = 0;
        const uint32_t words[3] = {msg, mp1, mp2};
        // Three 32-bit words give nBytes 12.
        w.nBytes = sizeof words;
        std::memcpy(w.data, words, sizeof words);
    });
}

int TestClient::drain() const {
    int n = 0;
    while (plat::waitForSingleObject(semaphore, 0) == plat::WAIT_OBJECT_0) ++n;
    return n;
}

// ---- the fake slot service ----

int FakeSlotService::ServiceInterrupt(int slot, int arg) {
    std::unique_lock guard(lock_);
    // The blocked flag and notify_all wake waitUntilBlocked, then the call waits for release; it
    // is recorded only after it is let go.
    if (blockNext_) {
        blockNext_ = false;
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
        blocked_ = false;
    }
    calls_.push_back({'S', slot, arg});
    changed_.notify_all();
    // sinceStop_ stays -1 until StopAdapter, then each call increments it; with stoppedAt 1 the
    // first call after the stop answers 9 and later calls answer 0.
    if (sinceStop_ >= 0 && ++sinceStop_ == stoppedAt) return 9;
    return 0;
}

void FakeSlotService::StopAdapter(int slot) {
    std::lock_guard guard(lock_);
    calls_.push_back({'A', slot, 0});
    // A second StopAdapter restarts the count at 0.
    sinceStop_ = 0;
    stoppingThread_ = static_cast<long>(::gettid());
    changed_.notify_all();
}

int FakeSlotService::callsSinceStop() const {
    std::lock_guard guard(lock_);
    return sinceStop_;
}

long FakeSlotService::stoppingThread() const {
    std::lock_guard guard(lock_);
    return stoppingThread_;
}

void FakeSlotService::RegisterHidDevices(plat::Hwnd) {
    std::lock_guard guard(lock_);
    calls_.push_back({'H', 0, 0});
    changed_.notify_all();
}

void FakeSlotService::TraceText(std::string_view) {
    std::lock_guard guard(lock_);
    calls_.push_back({'T', 0, 0});
    changed_.notify_all();
}

std::vector<FakeSlotService::Call> FakeSlotService::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

bool FakeSlotService::waitFor(const std::function<bool(const std::vector<Call>&)>& done) const {
    std::unique_lock guard(lock_);
    // wait_for with a predicate returns the predicate's value, so a timeout yields false unless
    // done holds by then.
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return done(calls_); });
}

bool FakeSlotService::stepUntil(plat::ManualClock& clock, uint64_t stepMs,
                                const std::function<bool(const std::vector<Call>&)>& done) const {
    for (int step = 0; step < 1000; ++step) {
        {
            std::unique_lock guard(lock_);
            // The lock is released before the clock advances, so threads woken by the clock can
            // record their calls.
            if (changed_.wait_for(guard, std::chrono::milliseconds(5), [&] { return done(calls_); }))
                return true;
        }
        clock.advance(stepMs);
    }
    return false;
}

void FakeSlotService::blockNext() {
    std::lock_guard guard(lock_);
    blockNext_ = true;
    // released_ is reset, so a release made for an earlier block does not let this one through.
    released_ = false;
}

bool FakeSlotService::waitUntilBlocked() const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return blocked_; });
}

void FakeSlotService::release() {
    std::lock_guard guard(lock_);
    // released_ stays true until the next blockNext, so a release that comes before the call
    // blocks lets it pass at once.
    released_ = true;
    changed_.notify_all();
}

// ---- the clock ticker ----

ClockTicker::ClockTicker(plat::ManualClock& clock, uint64_t stepMs)
    : thread_([this, &clock, stepMs] {
          while (!stop_.load()) {
              clock.advance(stepMs);
              // The 1 ms real sleep between steps gives waiting threads time to run.
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      }) {}

ClockTicker::~ClockTicker() {
    stop_.store(true);
    thread_.join();
}

StopThreadsAtExit::~StopThreadsAtExit() {
    // Releasing first frees a service call blocked in ServiceInterrupt, and the ticker then lets
    // waits on the manual clock elapse, at 20 ms of clock per loop, while the threads stop.
    service_.release();
    ClockTicker ticker(clock_, 20);
    threads_.SetStopFlag();
    threads_.StopSlotThreads();
    // This polls for up to 10,000 ms real time; the ticker stops only when the destructor returns.
    for (int i = 0; i < 10'000 && threads_.AnyRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace srvtest
