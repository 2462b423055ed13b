// A stand-in for the device server's client door, for the library's tests: a thread that owns a window
// of the server's class and title and answers the requests of a client as the server's transport does
// (maps the record sent with the initialise, opens its semaphore, issues a token, answers in the record),
// with a small queue of its own. Tests script refusals, failures and raw result words, and look at the
// records it received. The test program's runtime directory is a scratch one (set before any test), so
// a real server is never met.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/requests/AppMessage.h"
#include "core/requests/QueueMsg.h"
#include "core/requests/RequestEnvelope.h"
#include "platform/base/Handle.h"
#include "platform/ui/Ui.h"

namespace kivtest {

// The half of rc and LOE that an answer does not use holds this, so that a client that reads the wrong
// half sees a failure (321) or a wrong count.
inline constexpr uint32_t kNoise = 0x0141;
inline constexpr uint32_t kFakeVersionWord = 0x02010300;
// What the fake answers for the text keys of a get-values.
inline constexpr const char* kFakeSubsystemVersion = "2130 FAKE";

// The next answer's result words as given, whatever the request did.
struct RawAnswer {
    uint32_t LOE = 0;
    uint32_t rc = 0;
    uint16_t requestComplete = 1;
};

class FakeServer {
  public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // The server goes away: its window is destroyed, its thread ends and it drops the client's record.
    void stop();

    // Every request is refused (the send returns 0); a terminate still drops the record.
    void refuse(bool on);
    // The next request of `code` answers with `status` (in the half the request uses).
    void failNext(uint32_t code, int status);
    // The next request of `code` gets these result words.
    void rawNext(uint32_t code, const RawAnswer& answer);

    // Requests of `code` seen so far, and a bounded wait for the n-th.
    int requests(uint32_t code);
    bool waitForRequests(uint32_t code, int n);
    // The record and the envelope of the last request of `code`, as they arrived.
    std::vector<uint8_t> lastRecord(uint32_t code);
    AppMessageArg lastEntry(uint32_t code, int index);
    RequestEnvelope lastEnvelope(uint32_t code);
    // True while the fake holds a client's record.
    bool hasSession();

    // Releases the client's semaphore without queueing anything.
    void releaseSemaphore();
    // The client semaphore's count (taken down to 0 and given back); -1 without a session.
    int semaphoreCount();

  private:
    static plat::LResult windowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                    plat::LParam lParam);
    plat::LResult onCopyData(const plat::CopyDataStruct& block);
    bool openSession(const RequestEnvelope& envelope);
    void dropSession();
    int serve(uint32_t code, _AppMessage& record);
    int serveIOCtl(_AppMessage& record);

    std::thread thread_;
    plat::Hwnd hwnd_ = 0;
    uint32_t threadId_ = 0;

    std::mutex mutex_;
    std::condition_variable seen_;
    bool refuse_ = false;
    std::map<uint32_t, int> failNext_;
    std::map<uint32_t, RawAnswer> rawNext_;
    std::map<uint32_t, int> requests_;
    std::map<uint32_t, std::vector<uint8_t>> lastRecord_;
    std::map<uint32_t, RequestEnvelope> lastEnvelope_;

    plat::Handle mapping_ = plat::kNullHandle;
    void* view_ = nullptr;
    plat::Handle semaphore_ = plat::kNullHandle;
    uint32_t token_ = 0;
    uint32_t nextToken_ = 0x5E00;
    int nextHandle_ = 1;
    std::deque<QueueMsg> queue_;
    std::map<std::string, int32_t> keys_;  // the int keys of handle 0
};

}  // namespace kivtest
