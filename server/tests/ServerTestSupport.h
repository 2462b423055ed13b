// What the server tests share: a scratch install root, the server with its window on a thread of its
// own (requests then come from the test's thread, so the sender is the test process itself), a client
// with its request record in named shared memory and its semaphore, and a fake slot service.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/requests/AppMessage.h"
#include "core/requests/RequestEnvelope.h"
#include "platform/testsupport/ManualClock.h"
#include "platform/ui/Ui.h"
#include "server/Server.h"
#include "server/ServerFlags.h"
#include "server/SlotService.h"
#include "server/SlotThreads.h"

namespace srvtest {

// A fresh install root (bin/, dll/, log/) under the test program's scratch directory.
class ScratchRoot {
  public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, std::string_view bytes) const;

  private:
    std::filesystem::path path_;
};

// A file of server/tests/fixtures.
std::filesystem::path fixture(const char* name);

// A name for a named object, unique to this process and call.
std::string uniqueName(const char* prefix);

// The server with its window on a thread of its own, running a loop that goes on past WM_QUIT (so
// that messages after a shutdown are still served) until the object ends.
class RunningServer {
  public:
    explicit RunningServer(const std::filesystem::path& root, ServerFlags flags = {},
                           std::function<void(Server&)> beforeWindow = {});
    // Closes the window when the subsystem still runs, then ends the thread.
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    plat::Hwnd hwnd() const { return hwnd_; }
    Server& server() { return *server_; }
    plat::LResult send(uint32_t message, plat::WParam wParam = 0, plat::LParam lParam = 0) const;
    // Whether the window's loop has taken WM_QUIT.
    bool quitSeen() const { return quit_.load(); }

  private:
    std::unique_ptr<Server> server_;
    std::thread thread_;
    plat::Hwnd hwnd_ = 0;
    uint32_t threadId_ = 0;
    std::atomic<bool> quit_{false};
};

// A client: its request record in a named mapping (of `mappingSize` bytes) and its semaphore, and a
// descriptor of each, which an initialise carries.
class TestClient {
  public:
    explicit TestClient(size_t mappingSize = kAppMessageSize);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    _AppMessage& record() { return *record_; }
    std::string mappingName;
    std::string semaphoreName;
    plat::Handle semaphore = plat::kNullHandle;

    // The envelope of a request: the names, and the record's serverMemory as its token.
    RequestEnvelope envelope(uint32_t code) const;
    // Sends WM_COPYDATA with `code` and the envelope (or the one given) as its first `size` bytes; an
    // initialise carries the record's and the semaphore's descriptors (descriptors()).
    plat::LResult send(plat::Hwnd server, uint32_t code) const;
    plat::LResult send(plat::Hwnd server, uint32_t code, const RequestEnvelope& envelope,
                       uint32_t size = kRequestEnvelopeSize) const;
    // The same with the descriptors given.
    plat::LResult sendWith(plat::Hwnd server, uint32_t code, const RequestEnvelope& envelope,
                           std::span<const int> descriptors) const;
    // The record's mapping and the semaphore, in the order an initialise carries them.
    std::array<int, kInitialiseDescriptors> descriptors() const { return descriptors_; }
    // An initialise of application "app" with no resource file and no arguments.
    plat::LResult initialise(plat::Hwnd server, uint32_t dataEvent = 0);
    // A request on the record as set up by `setUp`, after its result words were cleared.
    plat::LResult request(plat::Hwnd server, uint32_t code,
                          const std::function<void(_AppMessage&)>& setUp = {});
    // A write of the message {msg, mp1, mp2} to the client's own queue (handle 0).
    plat::LResult postToOwnQueue(plat::Hwnd server, uint32_t msg, uint32_t mp1, uint32_t mp2);
    // How many times the semaphore was released since the last call.
    int drain() const;

  private:
    plat::Handle mapping_ = plat::kNullHandle;
    _AppMessage* record_ = nullptr;
    std::array<int, kInitialiseDescriptors> descriptors_{-1, -1};
};

// A slot service that records every call. After StopAdapter a service call answers 9 (the adapter
// stopped) at call number `stoppedAt` (never with 0); with `block` set the next service call waits
// until it is released.
class FakeSlotService : public SlotService {
  public:
    struct Call {
        char kind;  // 'S' service, 'A' stop adapter, 'H' HID registration, 'T' trace text
        int slot;
        int arg;
        friend bool operator==(const Call&, const Call&) = default;
    };

    int stoppedAt = 1;

    int ServiceInterrupt(int slot, int arg) override;
    void StopAdapter(int slot) override;
    void RegisterHidDevices(plat::Hwnd window) override;
    void TraceText(std::string_view text) override;

    std::vector<Call> calls() const;
    // Service calls since the adapter was told to stop, and the kernel id of the thread that told it.
    int callsSinceStop() const;
    long stoppingThread() const;
    // Waits (real time, at most 10 s) until `done` holds for the calls.
    bool waitFor(const std::function<bool(const std::vector<Call>&)>& done) const;
    // Steps the clock by `stepMs` until `done` holds for the calls (at most 1,000 steps).
    bool stepUntil(plat::ManualClock& clock, uint64_t stepMs,
                   const std::function<bool(const std::vector<Call>&)>& done) const;

    // The next service call blocks until release(); waitUntilBlocked waits (real time, at most 10 s)
    // until one does.
    void blockNext();
    bool waitUntilBlocked() const;
    void release();

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    int sinceStop_ = -1;
    long stoppingThread_ = 0;
    bool blockNext_ = false;
    bool blocked_ = false;
    bool released_ = false;
};

// Steps a manual clock from a thread of its own while it lives, so that waits of other threads on the
// clock elapse.
class ClockTicker {
  public:
    ClockTicker(plat::ManualClock& clock, uint64_t stepMs);
    ~ClockTicker();
    ClockTicker(const ClockTicker&) = delete;
    ClockTicker& operator=(const ClockTicker&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Stops the slot threads when the test leaves, however it leaves, so that no thread outlives the fake
// service it calls.
class StopThreadsAtExit {
  public:
    StopThreadsAtExit(SlotThreads& threads, FakeSlotService& service, plat::ManualClock& clock)
        : threads_(threads), service_(service), clock_(clock) {}
    ~StopThreadsAtExit();
    StopThreadsAtExit(const StopThreadsAtExit&) = delete;
    StopThreadsAtExit& operator=(const StopThreadsAtExit&) = delete;

  private:
    SlotThreads& threads_;
    FakeSlotService& service_;
    plat::ManualClock& clock_;
};

}  // namespace srvtest
