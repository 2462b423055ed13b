/*
 * Keeps this process's one session with the device server and turns each client call into a
 * request on a shared record. initialize creates an unnamed shared mapping that holds one
 * _AppMessage, plus a semaphore, hands both to the server window as descriptors, and stores the
 * ids the server returns. Every later call holds one mutex while it stamps the header with begin,
 * fills in arguments or data, sends a WM_COPYDATA envelope and reads the server's answer from rc
 * and LOE in the same record. Queue reads may wait on the semaphore with the mutex released; term
 * ends the session by waking those waiters before it closes the objects.
 */
#include "client/kivlib32/ClientSession.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "client/kivlib32/ArgumentEntries.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestEnvelope.h"
#include "core/requests/RequestStatus.h"
#include "core/requests/WordHalves.h"
#include "platform/base/Clock.h"
#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"

namespace kivlib32 {
namespace {

// Bytes from the queue message's offset to the end of the record: the most a queue read can copy
// out.
constexpr size_t kQueueMessageBytes = kAppMessageSize - kQueueMessageOffset;

// Descriptors of the record's mapping and the semaphore, for the initialise; closed when it goes.
class ObjectDescriptors {
  public:
    // ok only when both conversions succeed; a descriptor obtained before a failure stays in fds_,
    // so the destructor still closes it.
    ObjectDescriptors(plat::Handle mapping, plat::Handle semaphore) {
        ok_ = plat::fileMappingDescriptor(mapping, fds_[kInitialiseRecordDescriptor]) == 0 &&
              plat::semaphoreDescriptor(semaphore, fds_[kInitialiseSemaphoreDescriptor]) == 0;
    }
    ~ObjectDescriptors() {
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    ObjectDescriptors(const ObjectDescriptors&) = delete;
    ObjectDescriptors& operator=(const ObjectDescriptors&) = delete;
    bool ok() const { return ok_; }
    std::span<const int> all() const { return fds_; }

  private:
    // -1 marks a slot with no descriptor, which the destructor skips.
    std::array<int, kInitialiseDescriptors> fds_{-1, -1};
    bool ok_ = false;
};

// The last readTimeout of a keyword list, if it names one.
void noteReadTimeout(const PosArg* args, int count, int32_t& readTimeout) {
    // The name is measured only up to the name field's size, so a longer name never matches. A
    // later readTimeout overrides an earlier one, and only the value's low 32 bits are kept.
    if (args == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const char* name = args[i].name;
        if (name != nullptr &&
            std::string_view(name, strnlen(name, sizeof(AppMessageArg::name))) == "readTimeout") {
            readTimeout = static_cast<int32_t>(args[i].value);
        }
    }
}

}  // namespace

// A function-local static, so there is one session per process, built on the first call.
ClientSession& ClientSession::instance() {
    static ClientSession session;
    return session;
}

int ClientSession::createObjects() {
    // Both objects are unnamed: they reach the server as descriptors with the initialise, and a name
    // would only give every other local user a place to put an object of theirs before us. The name
    // fields of the record and the envelope stay empty.
    size_t size = 0;
    // Cleared so that closeObjects finds no mapping; nothing else has been created yet.
    if (plat::createFileMapping(nullptr, kAppMessageSize, mapping_) != 0) {
        mapping_ = plat::kNullHandle;
        return POSERR_SYS_OS_ERROR;
    }
    // The view must hold at least one whole record; closeObjects also releases the mapping made
    // just before.
    if (plat::mapViewOfFile(mapping_, view_, &size) != 0 || size < kAppMessageSize) {
        closeObjects();
        return POSERR_SYS_OS_ERROR;
    }
    record_ = static_cast<_AppMessage*>(view_);
    // Starts at zero counts; readQueue relies on one count per queued message.
    if (plat::createSemaphoreToHandOver(0, kSemaphoreMaximum, semaphore_) != 0) {
        semaphore_ = plat::kNullHandle;
        closeObjects();
        return POSERR_SYS_OS_ERROR;
    }
    return POS_SUCCESS;
}

// initialized_ and generation_ change before any waiter is woken, so each woken readQueue sees
// that the session is gone and returns. The loop releases one count per waiter still counted, then
// sleeps on waitersGone_ until waitUnlocked brings waiters_ to zero. Only after that are the
// record and semaphore closed, so no thread is left waiting on a closed handle.
void ClientSession::endSession(Lock& lock) {
    initialized_ = false;
    ++generation_;
    while (waiters_ > 0) {
        plat::releaseSemaphore(semaphore_, waiters_);
        waitersGone_.wait(lock);
    }
    closeObjects();
}

// Each object is checked before it is released, so this also undoes a partial createObjects. The
// server's ids and readTimeout return to 0 for the next initialize.
void ClientSession::closeObjects() {
    if (view_ != nullptr) plat::unmapViewOfFile(view_);
    if (mapping_ != plat::kNullHandle) plat::closeHandle(mapping_);
    if (semaphore_ != plat::kNullHandle) plat::closeHandle(semaphore_);
    view_ = nullptr;
    record_ = nullptr;
    mapping_ = plat::kNullHandle;
    semaphore_ = plat::kNullHandle;
    server_ = 0;
    serverRecord_ = 0;
    serverObject_ = 0;
    readTimeout_ = 0;
}

void ClientSession::begin(uint32_t code) {
    // Only the header is cleared; the data area keeps the previous request's bytes until this
    // request's arguments or data overwrite them.
    std::memset(record_, 0, kAppMessageHeaderSize);
    _AppMessage& r = *record_;
    r.version = kRecordVersion;
    r.appType = 0;
    r.pid = plat::currentProcessId();
    r.tid = plat::currentThreadId();
    r.msgType = code;
    // These stay 0 for the initialise, which is sent before the server has given its ids.
    r.serverMemory = serverRecord_;
    r.sharedObject = mapping_;
    r.serverObject = serverObject_;
    r.dataEvent = semaphore_;
    r.readTimeout = readTimeout_;
}

int ClientSession::send(uint32_t code) {
    // server_ stays 0 when no window of the directory owner was found, and closeObjects resets it
    // to 0.
    if (server_ == 0) return POSERR_SYS_SERVICE_NOT_AVAILABLE;
    RequestEnvelope envelope{};
    envelope.msgType = code;
    envelope.pid = record_->pid;
    // The initialise has no server record yet.
    envelope.serverRecord = code == REQ_POSINIT ? 0 : serverRecord_;
    plat::CopyDataStruct block{code, static_cast<uint32_t>(sizeof envelope), &envelope};

    plat::LResult answered = 0;
    const auto lParam = reinterpret_cast<plat::LParam>(&block);
    uint32_t error = 0;
    if (code == REQ_POSINIT) {
        // The server may be another user's: the objects go along, not just their names.
        const ObjectDescriptors objects(mapping_, semaphore_);
        if (!objects.ok()) return POSERR_SYS_OS_ERROR;
        error = plat::trySendMessageWithDescriptors(server_, plat::WM_COPYDATA, 0, lParam, objects.all(),
                                                    answered);
    } else {
        error = plat::trySendMessage(server_, plat::WM_COPYDATA, 0, lParam, answered);
    }
    // No such window, the server went away meanwhile, or its process is none we may send to.
    if (error != 0) return POSERR_SYS_SERVICE_NOT_AVAILABLE;
    // The server must both answer the message and mark the record complete; if either is missing,
    // the call fails as an internal error rather than as a missing service.
    if (answered == 0 || record_->requestComplete != 1) return POSERR_SYS_INTERNAL_ERROR;
    return POS_SUCCESS;
}

int ClientSession::initialize(const char* applicationName, const char* resourceFileName, PosArg* args,
                              int count) {
    Lock lock(mutex_);
    // The server would refuse a second initialise of this process too; no need to ask it.
    if (initialized_) return kStatusAlreadyInitialized;
    if (applicationName == nullptr || resourceFileName == nullptr) return POSERR_SYS_INVALID_ADDRESS;
    const size_t nameLength = strnlen(applicationName, sizeof(_AppMessage::applName));
    // A length equal to the field size means no terminator fits in the field, so the name is
    // refused rather than cut.
    if (nameLength == sizeof(_AppMessage::applName)) return kStatusInvalidName;
    const size_t fileLength = strnlen(resourceFileName, sizeof(_AppMessage::resourceFile));
    if (fileLength == sizeof(_AppMessage::resourceFile)) return POSERR_SYS_INVALID_FILE;

    // Objects are created anew for every initialise. Each failure below goes through closeObjects,
    // so a later initialise starts from nothing.
    if (const int status = createObjects(); status != POS_SUCCESS) return status;
    begin(REQ_POSINIT);
    int status = encodeArguments(args, count, false, *record_);
    if (status == POS_SUCCESS) {
        std::memcpy(record_->applName, applicationName, nameLength);
        std::memcpy(record_->resourceFile, resourceFileName, fileLength);
        // Only the directory owner's window is the server's: a member of its group may enter one under
        // the same class and title, and would get our record and semaphore with the initialise.
        server_ = plat::findWindowOfDirectoryOwner(kServerWindowClass, kServerWindowTitle);
        status = send(REQ_POSINIT);
        // A delivered request can still be refused: the server's status is the low half of rc.
        if (status == POS_SUCCESS) status = static_cast<int>(LowHalf(record_->rc));
    }
    if (status != POS_SUCCESS) {
        closeObjects();
        return status;
    }
    // These ids go into every later header and envelope, and they name this session to the server.
    serverRecord_ = record_->serverMemory;
    serverObject_ = record_->serverObject;
    // A readTimeout among the initialise keywords becomes the wait of later queue reads on handle
    // 0.
    noteReadTimeout(args, count, readTimeout_);
    initialized_ = true;
    return POS_SUCCESS;
}

int ClientSession::open(const char* deviceName, const char* deviceClassName, PosArg* args, int count,
                        int& handle) {
    Lock lock(mutex_);
    if (!initialized_) return kStatusNotInitialized;
    if (deviceName == nullptr || deviceClassName == nullptr) return POSERR_SYS_INVALID_ADDRESS;
    // Device name and class are bounded by the sizes of the applName and resourceFile fields.
    const size_t nameLength = strnlen(deviceName, sizeof(_AppMessage::applName));
    if (nameLength == sizeof(_AppMessage::applName)) return kStatusInvalidName;
    const size_t classLength = strnlen(deviceClassName, sizeof(_AppMessage::resourceFile));
    if (classLength == sizeof(_AppMessage::resourceFile)) return kStatusInvalidClass;

    begin(REQ_POSOPEN);
    // On success the handle is taken from the low half of LOE, not from this field.
    record_->deviceHandle = -1;
    if (const int status = encodeArguments(args, count, false, *record_); status != POS_SUCCESS)
        return status;
    std::memcpy(record_->deviceName(), deviceName, nameLength);
    std::memcpy(record_->deviceClass(), deviceClassName, classLength);
    if (const int status = send(REQ_POSOPEN); status != POS_SUCCESS) return status;
    if (const uint32_t status = LowHalf(record_->rc); status != 0) return static_cast<int>(status);
    handle = static_cast<int>(LowHalf(record_->LOE));
    return POS_SUCCESS;
}

int ClientSession::ioctl(int handle, int request, PosArg* args, int count, int& value) {
    Lock lock(mutex_);
    if (!initialized_) return kStatusNotInitialized;
    // For get-values, no caller text buffer is read; after a successful reply, the record's values
    // are written back into args.
    const bool get = request == POS_SYS_GET_VALUES;
    begin(REQ_POSIOCTL);
    record_->deviceHandle = handle;
    record_->request = request;
    if (const int status = encodeArguments(args, count, get, *record_); status != POS_SUCCESS) return status;
    if (const int status = send(REQ_POSIOCTL); status != POS_SUCCESS) return status;
    if (const uint32_t status = LowHalf(record_->rc); status != 0) return static_cast<int>(status);
    value = static_cast<int>(LowHalf(record_->LOE));
    if (get) writeBackArguments(*record_, args, count);
    // Setting values on handle 0 can change readTimeout; the local copy changes only after the
    // server has accepted the request.
    if (handle == 0 && request == POS_SYS_SET_VALUES) noteReadTimeout(args, count, readTimeout_);
    return POS_SUCCESS;
}

// Polls the queue once, without waiting. Unlike device requests, its status and byte count are in
// the high halves of rc and LOE. The count is the smallest of the server's count, the caller's
// length and the queue area: 16, 100 and the area size give 16.
int ClientSession::readQueueOnce(void* buffer, int length, int& count) {
    count = 0;
    begin(REQ_POSREAD);
    record_->deviceHandle = 0;
    record_->nBytes = static_cast<uint32_t>(length);
    // Cleared so that bytes the server does not write read as zero.
    std::memset(record_->queueMessage(), 0, kQueueMessageBytes);
    if (const int status = send(REQ_POSREAD); status != POS_SUCCESS) return status;
    if (const uint32_t status = HighHalf(record_->rc); status != 0) return static_cast<int>(status);
    const size_t bytes = std::min(
        {static_cast<size_t>(HighHalf(record_->LOE)), static_cast<size_t>(length), kQueueMessageBytes});
    if (bytes > 0) std::memcpy(buffer, record_->queueMessage(), bytes);
    count = static_cast<int>(bytes);
    return POS_SUCCESS;
}

// The handle is copied before unlocking. waiters_ tells endSession how many threads to wake and
// wait for. Other calls, including term, may run during the wait; the decrement and the notify
// happen after the lock is taken again.
uint32_t ClientSession::waitUnlocked(Lock& lock, uint64_t ms) {
    const plat::Handle semaphore = semaphore_;
    ++waiters_;
    lock.unlock();
    const uint32_t result = plat::waitForSingleObject(semaphore, static_cast<uint32_t>(ms));
    lock.lock();
    --waiters_;
    waitersGone_.notify_all();
    return result;
}

int ClientSession::readQueue(Lock& lock, void* buffer, int length, int& count) {
    const int32_t timeout = readTimeout_;
    // A positive timeout gives a fixed deadline, however many empty wakes follow: readTimeout 500
    // at tick 10,000 gives deadline 10,500.
    const uint64_t deadline = timeout > 0 ? plat::tickCount64() + static_cast<uint64_t>(timeout) : 0;
    const uint64_t generation = generation_;
    bool woken = false;
    for (;;) {
        if (const int status = readQueueOnce(buffer, length, count); status != POS_SUCCESS) return status;
        if (count > 0) {
            // The semaphore holds one count per queued message. A wake just now took this message's;
            // otherwise take it here, so that a later wait does not wake for a message already read.
            if (!woken) plat::waitForSingleObject(semaphore_, 0);
            return POS_SUCCESS;
        }
        // A timeout of 0 or less means a single poll, which returns count 0 when nothing is
        // queued.
        if (timeout <= 0) return POS_SUCCESS;
        const uint64_t left = plat::msUntil(deadline);
        if (left == 0) return POS_SUCCESS;
        // The semaphore may run ahead of the queue (the server releases it once more when it drops the
        // queue): a wake with nothing to read just reads and waits again.
        const uint32_t result = waitUnlocked(lock, std::min<uint64_t>(left, plat::INFINITE - 1));
        // The session ended, or a new one began, while the lock was released, so the record and
        // semaphore seen before may be gone.
        if (!initialized_ || generation_ != generation) return kStatusNotInitialized;
        if (result == plat::WAIT_FAILED) return POSERR_SYS_OS_ERROR;
        // A timeout leaves woken false; the loop then polls once more and returns with count 0,
        // because no time is left.
        woken = result == plat::WAIT_OBJECT_0;
    }
}

int ClientSession::read(int handle, void* buffer, int length, int& count) {
    Lock lock(mutex_);
    if (!initialized_) return kStatusNotInitialized;
    // length is bounded by the record's data area, and a null buffer is accepted only when length
    // is 0.
    if (length < 0 || static_cast<size_t>(length) > kAppMessageDataSize) return POSERR_SYS_INVALID_ADDRESS;
    if (buffer == nullptr && length > 0) return POSERR_SYS_INVALID_ADDRESS;
    // Handle 0 is the message queue, which keeps its results in the high halves.
    if (handle == 0) return readQueue(lock, buffer, length, count);

    begin(REQ_POSREAD);
    record_->deviceHandle = handle;
    record_->nBytes = static_cast<uint32_t>(length);
    if (const int status = send(REQ_POSREAD); status != POS_SUCCESS) return status;
    if (const uint32_t status = LowHalf(record_->rc); status != 0) return static_cast<int>(status);
    // Device data comes back in the data area; the byte count in the low half of LOE is cut to the
    // caller's length.
    const size_t bytes = std::min(static_cast<size_t>(LowHalf(record_->LOE)), static_cast<size_t>(length));
    if (bytes > 0) std::memcpy(buffer, record_->data, bytes);
    count = static_cast<int>(bytes);
    return POS_SUCCESS;
}

int ClientSession::write(int handle, const void* buffer, int length, int& count) {
    Lock lock(mutex_);
    if (!initialized_) return kStatusNotInitialized;
    if (length < 0 || static_cast<size_t>(length) > kAppMessageDataSize) return POSERR_SYS_INVALID_ADDRESS;
    if (buffer == nullptr && length > 0) return POSERR_SYS_INVALID_ADDRESS;

    begin(REQ_POSWRITE);
    record_->deviceHandle = handle;
    record_->nBytes = static_cast<uint32_t>(length);
    // The caller's bytes are copied into the data area before the send; the server reports how
    // many it took in the low half of LOE.
    if (length > 0) std::memcpy(record_->data, buffer, static_cast<size_t>(length));
    if (const int status = send(REQ_POSWRITE); status != POS_SUCCESS) return status;
    if (const uint32_t status = LowHalf(record_->rc); status != 0) return static_cast<int>(status);
    count = static_cast<int>(LowHalf(record_->LOE));
    return POS_SUCCESS;
}

int ClientSession::close(int handle) {
    Lock lock(mutex_);
    if (!initialized_) return kStatusNotInitialized;
    begin(REQ_POSCLOSE);
    record_->deviceHandle = handle;
    if (const int status = send(REQ_POSCLOSE); status != POS_SUCCESS) return status;
    // The server's status is returned as it is, 0 on success.
    return static_cast<int>(LowHalf(record_->rc));
}

int ClientSession::term() {
    Lock lock(mutex_);
    if (!initialized_) return kStatusNotInitialized;
    begin(REQ_POSTERM);
    int status = send(REQ_POSTERM);
    if (status == POS_SUCCESS) status = static_cast<int>(LowHalf(record_->rc));
    // Whatever the answer: the server drops its view at a terminate, and a session it no longer
    // serves must not hold the names of the next one.
    endSession(lock);
    return status;
}

int ClientSession::version(int* version, int* release, int* modification) {
    Lock lock(mutex_);
    if (!initialized_) return kStatusNotInitialized;
    if (version == nullptr || release == nullptr || modification == nullptr)
        return POSERR_SYS_INVALID_ADDRESS;
    begin(REQ_POSVERSION);
    if (const int status = send(REQ_POSVERSION); status != POS_SUCCESS) return status;
    // rc packs the version in bits 24 to 31, the release in bits 16 to 23 and the modification in
    // bits 8 to 15; 0x01020300 gives 1, 2 and 3.
    const uint32_t word = record_->rc;
    *version = static_cast<int>(word >> 24);
    *release = static_cast<int>((word >> 16) & 0xFF);
    *modification = static_cast<int>((word >> 8) & 0xFF);
    return POS_SUCCESS;
}

}  // namespace kivlib32
