// An application's message queue: 16-byte QueueMsg records, oldest first, and the application's
// semaphore, released once per queued message, on which the application waits before it reads the queue
// with a read of handle 0. The queue never waits. One per Process, its handle 0.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "core/objects/STG.h"
#include "core/os/DList.h"
#include "core/os/caFunctions.h"

class POSQ : public STG {
  public:
    static constexpr uint32_t kDefaultMsgLimit = 128;
    static constexpr uint32_t kMinMsgLimit = 16;

    // Takes over the server's handle of the client's semaphore.
    POSQ(HANDLE clientSemaphore, uint32_t msgLimit);
    // Drops every queued message, releases the semaphore once (so that an application that waits wakes
    // up) and closes the server's handle of it.
    ~POSQ() override;

    // Copies the oldest message (16 bytes) into `buffer` and takes it off the queue. 0 with count 0
    // when the queue is empty; 334 when `length` exceeds the buffer; 312 when `length` is below 16
    // (nothing taken).
    virtual int Read(std::span<uint8_t> buffer, uint32_t length, int& count);
    // Stores the limit, or 16 when it is below 16. 0.
    virtual int SetMsgLimit(uint16_t limit);
    // Appends {server pid, msg, mp1, mp2} and releases the semaphore once; count 16. A queue that holds
    // msgLimit messages refuses with 320 (the first refusal of an overflow episode logs event 704).
    virtual int Post(std::span<const uint32_t, 3> message, int& count);

    uint32_t MsgLimit() const { return msgLimit_.load(std::memory_order_relaxed); }
    int32_t Count() const;
    bool Overflowed() const { return TestFlags(kFlagQueueOverflow); }
    HANDLE Semaphore() const { return semaphore_; }

  private:
    DList messages_;
    HANDLE semaphore_;
    std::atomic<uint32_t> msgLimit_;
};
