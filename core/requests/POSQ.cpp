/*
 * Holds one client's messages as a DList of QueueMsg records, guarded by the global lock. Post
 * appends at the tail and releases the client's semaphore once per message, while Read takes from
 * the head. The semaphore's count therefore follows the number of queued messages. The overflow
 * flag marks a full-queue episode: only its first refusal is logged, and Read clears the flag when
 * it empties the queue. The destructor releases the semaphore once more and closes it.
 */
#include "core/requests/POSQ.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/log/ErrorLog.h"
#include "core/os/GlobalLock.h"
#include "core/requests/QueueMsg.h"
#include "core/requests/RequestEvents.h"
#include "core/requests/RequestStatus.h"
#include "platform/sync/Sync.h"

namespace {
constexpr char kModule[] = "POSQ.cpp, syscode, Vesk core library";
}  // namespace

// A limit below 16 is raised to it, so 4 becomes 16. The list is given QueueMsg's deleter, so
// messages still queued go with it.
POSQ::POSQ(HANDLE clientSemaphore, uint32_t msgLimit)
    : STG("POSQ"),
      messages_(1, DList::deleterFor<QueueMsg>()),
      semaphore_(clientSemaphore),
      msgLimit_(std::max(msgLimit, kMinMsgLimit)) {}

POSQ::~POSQ() {
    // A queue made without a semaphore has nothing to release or close.
    if (semaphore_ == plat::kNullHandle) return;
    // The application may be waiting for its next message: wake it so it sees the queue go.
    const int released = semaphore_ != plat::kNullHandle ? caSemaphorePost(semaphore_) : 0;
    if (released != 0)
        clErrorLog(kEventQueueSemaphoreRelease, POSERR_SYS_OS_ERROR, released, kModule, this, sizeof *this);
    const uint32_t closed = plat::closeHandle(semaphore_);
    if (closed != 0)
        clErrorLog(kEventQueueSemaphoreClose, POSERR_SYS_OS_ERROR, closed, kModule, this, sizeof *this);
}

int32_t POSQ::Count() const {
    GlobalLockGuard lock;
    return messages_.count();
}

int POSQ::SetMsgLimit(uint16_t limit) {
    // A 16-bit limit cannot pass 65535; 5 is stored as 16, 200 as 200.
    msgLimit_.store(std::max<uint32_t>(limit, kMinMsgLimit), std::memory_order_relaxed);
    return POS_SUCCESS;
}

int POSQ::Post(std::span<const uint32_t, 3> message, int& count) {
    count = 0;
    // Built before the lock is taken, so no allocation happens while it is held; nothrow turns
    // exhaustion into a status.
    std::unique_ptr<QueueMsg> queued(new (std::nothrow)
                                         QueueMsg{processId, message[0], message[1], message[2]});
    if (!queued) return POSERR_SYS_MEMORY_ALLOCATION;

    // The limit test, the overflow flag, the append and the release are one step, so that two posting
    // threads can neither both pass the limit nor leave the count and the semaphore apart.
    int status = POS_SUCCESS;
    bool firstRefusal = false;
    int released = 0;
    uint32_t limit = 0;
    {
        GlobalLockGuard lock;
        limit = MsgLimit();
        if (static_cast<uint32_t>(messages_.count()) >= limit) {
            // A refusal counts as the first only when SetFlags's returned flags lack the overflow
            // bit, so one full episode logs once.
            firstRefusal = (SetFlags(kFlagQueueOverflow) & kFlagQueueOverflow) == 0;
            status = kStatusQueueFull;
        } else {
            // Moving to the end makes linkin append, which keeps the oldest message at the head
            // for Read.
            messages_.end();
            status = messages_.linkin(queued.get());
            if (status == POS_SUCCESS) {
                queued.release();  // the list owns it now
                released = semaphore_ != plat::kNullHandle ? caSemaphorePost(semaphore_) : 0;
            }
        }
    }

    // Logged outside the lock: nothing waits while holding it.
    if (status == kStatusQueueFull) {
        if (firstRefusal) {
            clErrorLog(kEventQueueFull, kStatusQueueFull, limit, kModule, this, sizeof *this, message.data(),
                       static_cast<uint16_t>(message.size_bytes()));
        }
        return status;
    }
    if (status != POS_SUCCESS) {
        clErrorLog(kEventQueueAppend, static_cast<uint32_t>(status), 0, kModule, this, sizeof *this,
                   queued.get(), sizeof(QueueMsg));
        return status;
    }
    if (released != 0) {
        clErrorLog(kEventQueueSemaphoreRelease, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(released), kModule,
                   this, sizeof *this);
    }
    // Count is the size of one record, 16 bytes, not the caller's data length.
    count = sizeof(QueueMsg);
    return POS_SUCCESS;
}

int POSQ::Read(std::span<uint8_t> buffer, uint32_t length, int& count) {
    count = 0;
    // Checked before the queue is looked at, so a zero length fails even on an empty queue.
    if (buffer.data() == nullptr || length == 0 || length > buffer.size()) return POSERR_SYS_INVALID_ADDRESS;

    std::unique_ptr<QueueMsg> taken;
    {
        GlobalLockGuard lock;
        // An empty queue succeeds before the size test, so a short buffer is refused only when
        // there is a message to take.
        if (messages_.count() == 0) return POS_SUCCESS;
        if (length < sizeof(QueueMsg)) return POSERR_SYS_BUFFER_TOO_SMALL;
        messages_.start();
        taken.reset(static_cast<QueueMsg*>(messages_.linkout()));
        // Emptying the queue ends the overflow episode, so the next refusal logs again.
        if (taken && messages_.count() == 0) ClearFlags(kFlagQueueOverflow);
    }
    if (!taken) {
        clErrorLog(kEventQueueNothingToTake, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof *this);
        return POSERR_SYS_INTERNAL_ERROR;
    }
    // Copied after the lock is dropped; `taken` frees the record on return.
    std::memcpy(buffer.data(), taken.get(), sizeof(QueueMsg));
    count = sizeof(QueueMsg);
    return POS_SUCCESS;
}
