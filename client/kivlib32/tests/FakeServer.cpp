/*
 * Stands in for the device server in tests: a window of the server's class, run by its own thread,
 * answers each WM_COPYDATA request by reading and writing the client's shared request record. An
 * initialise takes the client's mapping and semaphore as sent descriptors and hands back a new
 * token, and every later request must carry that token. Serving follows a small model: handle 0
 * has a message queue fed by writes, each of which releases the semaphore, and keys set and read
 * by ioctl; other handles get byte patterns back. Tests steer answers with refuse, failNext and
 * rawNext and look at counts and at the last envelope, record and entry of each code; all of this
 * state is guarded by mutex_, shared by the window thread and the test thread.
 */
#include "client/kivlib32/tests/FakeServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"

namespace kivtest {
namespace {

// A scratch runtime directory for the whole test program, set before the first window call; ctest runs
// each test in a process of its own.
class ScratchRuntime : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("vesk-kivlib32-" + std::to_string(::getpid()) + "-XXXXXX"))
                                  .string();
        // The pid in the pattern and mkdtemp's unique suffix keep test processes apart;
        // VESK_RUNTIME_DIR points at "run" beneath it, and TearDown removes the whole tree.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv("VESK_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    std::filesystem::path dir_;
};

// Registered during static initialisation so that gtest runs SetUp before any test creates a
// window.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScratchRuntime);

// Posted to the server thread by stop; it ends the message loop.
constexpr uint32_t kStop = plat::WM_USER + 0x3FE;
constexpr uint16_t kFakeVitalProductDataBytes = 24;

void registerServerClass(plat::WndProc proc) {
    static std::once_flag once;
    // The class is registered once per process, since a test program may build several
    // FakeServers; windowProc is static, so each of them is served by the same proc.
    std::call_once(once, [&] { ASSERT_EQ(plat::registerClass(kServerWindowClass, proc, 4), 0u); });
}

// Replaces the low 16 bits and keeps the high ones: withLow(0x12345678, 9) is 0x12340009, while
// withHigh(0x12345678, 9) is 0x00095678.
uint32_t withLow(uint32_t word, uint32_t value) {
    return (word & 0xFFFF0000u) | (value & 0xFFFF);
}

uint32_t withHigh(uint32_t word, uint32_t value) {
    return (word & 0xFFFF) | (value << 16);
}

// A queue read is answered with the halves of rc swapped compared with every other request.
bool isQueueRead(uint32_t code, const _AppMessage& record) {
    return code == REQ_POSREAD && record.deviceHandle == 0;
}

uint8_t* entryAt(_AppMessage& record, int index) {
    return record.data + static_cast<size_t>(index) * kAppMessageArgSize;
}

}  // namespace

FakeServer::FakeServer() {
    registerServerClass(&FakeServer::windowProc);
    std::promise<void> ready;
    // hwnd_ and threadId_ are set on the server thread; the constructor waits for `ready`, so both
    // are set before any test can use them, and `ready` outlives that wait.
    thread_ = std::thread([this, &ready] {
        hwnd_ = plat::createWindow(kServerWindowClass, kServerWindowTitle, 0, 0, this);
        threadId_ = plat::currentThreadId();
        ready.set_value();
        plat::Msg msg;
        while (plat::getMessage(msg) && msg.message != kStop) plat::dispatchMessage(msg);
        plat::destroyWindow(hwnd_);
        std::lock_guard lock(mutex_);
        dropSession();
    });
    ready.get_future().wait();
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::stop() {
    // A second stop does nothing, since the joined thread is no longer joinable.
    if (!thread_.joinable()) return;
    plat::postThreadMessage(threadId_, kStop, 0, 0);
    thread_.join();
}

plat::LResult FakeServer::windowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                     plat::LParam lParam) {
    if (message == plat::WM_CREATE) {
        // The FakeServer passed to createWindow is stored at WM_CREATE; messages that arrive
        // before it find no pointer and go to defWindowProc.
        plat::setWindowPtr(hwnd, 0, reinterpret_cast<plat::CreateStruct*>(lParam)->createParam);
    }
    auto* self = static_cast<FakeServer*>(plat::getWindowPtr(hwnd, 0));
    if (self != nullptr && message == plat::WM_COPYDATA) {
        return self->onCopyData(*reinterpret_cast<const plat::CopyDataStruct*>(lParam));
    }
    return plat::defWindowProc(hwnd, message, wParam, lParam);
}

bool FakeServer::openSession(const RequestEnvelope& envelope) {
    // A second initialise replaces the first session. Names that fill their field without a
    // terminator are refused.
    dropSession();
    if (strnlen(envelope.mappingName, sizeof envelope.mappingName) == sizeof envelope.mappingName ||
        strnlen(envelope.semaphoreName, sizeof envelope.semaphoreName) == sizeof envelope.semaphoreName) {
        return false;
    }
    // The client's objects come as descriptors, as the server takes them.
    const int recordFd = plat::takeSentDescriptor(kInitialiseRecordDescriptor);
    const int semaphoreFd = plat::takeSentDescriptor(kInitialiseSemaphoreDescriptor);
    size_t size = 0;
    const uint32_t owner = ::geteuid();
    const bool opened = plat::openFileMappingDescriptor(recordFd, owner, mapping_) == 0 &&
                        plat::mapViewOfFile(mapping_, view_, &size) == 0 && size >= kAppMessageSize &&
                        plat::openSemaphoreDescriptor(semaphoreFd, owner, semaphore_) == 0;
    // Both descriptors are closed whether or not opening succeeded; the mapping must cover at
    // least kAppMessageSize.
    for (int fd : {recordFd, semaphoreFd}) {
        if (fd >= 0) ::close(fd);
    }
    if (!opened) {
        dropSession();
        return false;
    }
    // A new token per session, so a request still carrying the previous session's token is
    // refused.
    token_ = ++nextToken_;
    return true;
}

void FakeServer::dropSession() {
    if (view_ != nullptr) plat::unmapViewOfFile(view_);
    if (mapping_ != plat::kNullHandle) plat::closeHandle(mapping_);
    if (semaphore_ != plat::kNullHandle) plat::closeHandle(semaphore_);
    view_ = nullptr;
    mapping_ = plat::kNullHandle;
    semaphore_ = plat::kNullHandle;
    token_ = 0;
    queue_.clear();
    keys_.clear();
}

plat::LResult FakeServer::onCopyData(const plat::CopyDataStruct& block) {
    if (block.cbData < kRequestEnvelopeSize || block.lpData == nullptr) return 0;
    RequestEnvelope envelope;
    std::memcpy(&envelope, block.lpData, sizeof envelope);
    const uint32_t code = block.dwData;

    std::lock_guard lock(mutex_);
    // Every request is counted and recorded, refused ones included, and waiters are woken before
    // it is answered.
    ++requests_[code];
    lastEnvelope_[code] = envelope;
    seen_.notify_all();
    if (refuse_) {
        if (code == REQ_POSTERM) dropSession();
        return 0;
    }
    if (code == REQ_POSINIT) {
        // Returning 0 leaves the request unanswered; an initialise needs a session it can open,
        // anything else the current session's token.
        if (!openSession(envelope)) return 0;
    } else if (view_ == nullptr || envelope.serverRecord != token_) {
        return 0;
    }
    auto& record = *static_cast<_AppMessage*>(view_);
    const auto* bytes = static_cast<const uint8_t*>(view_);
    // The copy is taken before serve writes the answer, so lastRecord shows what the client sent.
    lastRecord_[code].assign(bytes, bytes + kAppMessageSize);

    int status = serve(code, record);
    // A failNext status replaces serve's result for one request of that code, then it is
    // forgotten.
    if (auto it = failNext_.find(code); it != failNext_.end()) {
        status = it->second;
        failNext_.erase(it);
    }
    record.requestComplete = 1;
    if (code == REQ_POSVERSION) {
        record.rc = kFakeVersionWord;
    } else if (isQueueRead(code, record)) {
        record.rc = withLow(withHigh(record.rc, static_cast<uint32_t>(status)), kNoise);
    } else {
        record.rc = withHigh(withLow(record.rc, static_cast<uint32_t>(status)), kNoise);
    }
    // A rawNext answer overwrites LOE, rc and requestComplete after the normal answer, once.
    if (auto it = rawNext_.find(code); it != rawNext_.end()) {
        record.LOE = it->second.LOE;
        record.rc = it->second.rc;
        record.requestComplete = it->second.requestComplete;
        rawNext_.erase(it);
    }
    if (code == REQ_POSINIT) {
        record.serverMemory = token_;
        record.serverObject = 0x0B0B;
        // A failed initialise is still answered with the token, but the session is dropped.
        if (status != POS_SUCCESS) dropSession();
    }
    if (code == REQ_POSTERM) {
        record.serverMemory = 0;
        record.serverObject = 0;
        dropSession();
    }
    return 1;
}

int FakeServer::serve(uint32_t code, _AppMessage& record) {
    switch (code) {
        case REQ_POSINIT:
            keys_ = {{"readTimeout", 0}, {"msgLimit", 128}, {"vdevTimeout", 0}};
            return serveIOCtl(record);  // the initialise's keywords set the keys as a set-values does
        case REQ_POSOPEN:
            // Handles count up from nextHandle_, with 0xABCD in the high half of LOE.
            record.LOE = (0xABCDu << 16) | static_cast<uint32_t>(nextHandle_++);
            return POS_SUCCESS;
        case REQ_POSIOCTL:
            return serveIOCtl(record);
        case REQ_POSREAD: {
            if (record.deviceHandle != 0) {
                const uint32_t n = std::min<uint32_t>(record.nBytes, kAppMessageDataSize);
                // Each byte is its index XOR the handle: handle 3 with nBytes 4 gets 3, 2, 1, 0;
                // at most kAppMessageDataSize bytes.
                for (uint32_t i = 0; i < n; ++i)
                    record.data[i] = static_cast<uint8_t>(i ^ record.deviceHandle);
                record.LOE = (0xABCDu << 16) | n;
                return POS_SUCCESS;
            }
            record.LOE = kNoise;
            // An empty queue answers success with no dataAvailable; a buffer smaller than a
            // QueueMsg gets POSERR_SYS_BUFFER_TOO_SMALL and the message stays queued.
            if (queue_.empty()) return POS_SUCCESS;
            if (record.nBytes < sizeof(QueueMsg)) return POSERR_SYS_BUFFER_TOO_SMALL;
            std::memcpy(record.queueMessage(), &queue_.front(), sizeof(QueueMsg));
            queue_.pop_front();
            record.LOE = withHigh(record.LOE, sizeof(QueueMsg));
            record.dataAvailable = 1;
            return POS_SUCCESS;
        }
        case REQ_POSWRITE:
            record.LOE = (0xABCDu << 16) | record.nBytes;
            // A write of at least 12 bytes to handle 0 queues its first three words with this
            // process's pid and releases the semaphore once per message.
            if (record.deviceHandle == 0 && record.nBytes >= 12) {
                uint32_t words[3];
                std::memcpy(words, record.data, sizeof words);
                queue_.push_back({static_cast<uint32_t>(::getpid()), words[0], words[1], words[2]});
                plat::releaseSemaphore(semaphore_);
                record.LOE = withLow(record.LOE, sizeof(QueueMsg));
            }
            return POS_SUCCESS;
        default:
            return POS_SUCCESS;
    }
}

// Handle 0's keys: a set takes the int keys it knows, a get fills them and the two text keys.
int FakeServer::serveIOCtl(_AppMessage& record) {
    const bool init = record.msgType == REQ_POSINIT;
    // Device handles succeed without any change; on handle 0 only get-values and set-values are
    // known, and the initialise's keywords are treated as a set.
    if (!init && record.deviceHandle != 0) return POS_SUCCESS;
    const bool get = !init && record.request == POS_SYS_GET_VALUES;
    if (!init && !get && record.request != POS_SYS_SET_VALUES) return kStatusInvalidRequest;
    // nargs is clamped to 0 through kMaxAppMessageArgs; entries whose type is above
    // kArgTypeLastInteger are skipped.
    for (int i = 0; i < std::clamp(record.nargs, 0, kMaxAppMessageArgs); ++i) {
        AppMessageArg entry;
        std::memcpy(&entry, entryAt(record, i), sizeof entry);
        if (entry.type > kArgTypeLastInteger) continue;
        const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
        if (get && name == "subsystemVersion") {
            std::memset(entry.text, 0, sizeof entry.text);
            std::strcpy(entry.text, kFakeSubsystemVersion);
        } else if (get && name == "vitalProductData") {
            // Vital product data reads as the bytes 1 to kFakeVitalProductDataBytes.
            for (uint8_t b = 0; b < kFakeVitalProductDataBytes; ++b) entry.text[b] = static_cast<char>(b + 1);
        } else if (auto it = keys_.find(name); it != keys_.end() && entry.type != kArgTypeString) {
            if (get) {
                entry.value = it->second;
            } else {
                it->second = entry.value;
            }
        }
        std::memcpy(entryAt(record, i), &entry, sizeof entry);
    }
    return POS_SUCCESS;
}

void FakeServer::refuse(bool on) {
    std::lock_guard lock(mutex_);
    refuse_ = on;
}

void FakeServer::failNext(uint32_t code, int status) {
    std::lock_guard lock(mutex_);
    failNext_[code] = status;
}

void FakeServer::rawNext(uint32_t code, const RawAnswer& answer) {
    std::lock_guard lock(mutex_);
    rawNext_[code] = answer;
}

int FakeServer::requests(uint32_t code) {
    std::lock_guard lock(mutex_);
    // operator[] makes an unseen code count 0.
    return requests_[code];
}

bool FakeServer::waitForRequests(uint32_t code, int n) {
    std::unique_lock lock(mutex_);
    // A guard against a hung client only; the request normally comes at once.
    return seen_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_[code] >= n; });
}

std::vector<uint8_t> FakeServer::lastRecord(uint32_t code) {
    std::lock_guard lock(mutex_);
    return lastRecord_[code];
}

AppMessageArg FakeServer::lastEntry(uint32_t code, int index) {
    std::lock_guard lock(mutex_);
    AppMessageArg entry{};
    const auto& record = lastRecord_[code];
    // An entry of zeroes when no record of that code was captured.
    if (record.size() == kAppMessageSize) {
        std::memcpy(&entry,
                    record.data() + kAppMessageHeaderSize + static_cast<size_t>(index) * kAppMessageArgSize,
                    sizeof entry);
    }
    return entry;
}

RequestEnvelope FakeServer::lastEnvelope(uint32_t code) {
    std::lock_guard lock(mutex_);
    return lastEnvelope_[code];
}

bool FakeServer::hasSession() {
    std::lock_guard lock(mutex_);
    return view_ != nullptr;
}

void FakeServer::releaseSemaphore() {
    std::lock_guard lock(mutex_);
    plat::releaseSemaphore(semaphore_);
}

int FakeServer::semaphoreCount() {
    std::lock_guard lock(mutex_);
    if (semaphore_ == plat::kNullHandle) return -1;
    int count = 0;
    while (plat::waitForSingleObject(semaphore_, 0) == plat::WAIT_OBJECT_0) ++count;
    if (count > 0) plat::releaseSemaphore(semaphore_, count);
    return count;
}

}  // namespace kivtest
