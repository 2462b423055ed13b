// The one connection of this process to the device server: the request record in shared memory the
// process creates (unnamed, handed to the server as a descriptor), the semaphore the server releases once per
// queued message, the server window, and the server's token for the record. Every entry point runs one
// request through here, one at a time under the session's lock; the record is shared by all threads of the
// process.
//
// A queue read with a read time-out waits on the semaphore without the lock, so that other threads'
// requests go on meanwhile; a terminate wakes such a waiter and waits for it to leave before the
// semaphore is closed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "client/kivlib32.h"
#include "core/requests/AppMessage.h"
#include "platform/base/Handle.h"
#include "platform/ui/Ui.h"

namespace kivlib32 {

// The record version this library writes; the server does not interpret it.
inline constexpr uint32_t kRecordVersion = 0x00010000;
// The semaphore only counts queued messages; its maximum is never meant to be reached.
inline constexpr int32_t kSemaphoreMaximum = 0x7FFFFFFF;

class ClientSession {
  public:
    static ClientSession& instance();

    ClientSession() = default;
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Each returns 0 or a status code; a result goes to its out-parameter.
    int initialize(const char* applicationName, const char* resourceFileName, PosArg* args, int count);
    int open(const char* deviceName, const char* deviceClassName, PosArg* args, int count, int& handle);
    int ioctl(int handle, int request, PosArg* args, int count, int& value);
    int read(int handle, void* buffer, int length, int& count);
    int write(int handle, const void* buffer, int length, int& count);
    int close(int handle);
    int term();
    int version(int* version, int* release, int* modification);

  private:
    using Lock = std::unique_lock<std::mutex>;

    // Creates the record's mapping and the semaphore, both unnamed.
    int createObjects();
    // Ends an initialised session: wakes the readers waiting on the semaphore, waits for them to
    // leave, then closes everything.
    void endSession(Lock& lock);
    // Unmaps the record and closes the mapping and the semaphore; back to no session.
    void closeObjects();
    // Writes the record's header for a new request.
    void begin(uint32_t code);
    // Sends the request and checks that it was answered: 0, 337 (no server, or it went away) or 321.
    int send(uint32_t code);
    // One queue read: 0 or a status; `count` the bytes copied.
    int readQueueOnce(void* buffer, int length, int& count);
    int readQueue(Lock& lock, void* buffer, int length, int& count);
    // Waits on the semaphore with the lock released; the wait's result.
    uint32_t waitUnlocked(Lock& lock, uint64_t ms);

    std::mutex mutex_;
    std::condition_variable waitersGone_;
    int waiters_ = 0;
    // Bumped by every terminate, so that a reader that waited across one knows.
    uint64_t generation_ = 0;

    bool initialized_ = false;
    plat::Handle mapping_ = plat::kNullHandle;
    void* view_ = nullptr;
    _AppMessage* record_ = nullptr;
    plat::Handle semaphore_ = plat::kNullHandle;
    plat::Hwnd server_ = 0;
    uint32_t serverRecord_ = 0;  // the server's token for the record, from the initialise's answer
    uint32_t serverObject_ = 0;
    int32_t readTimeout_ = 0;  // milliseconds; 0 or less: a queue read never waits
};

}  // namespace kivlib32
