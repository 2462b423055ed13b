// Events, semaphores, mutexes, waits and threads, with the semantics the system's code was written
// against. Every object is reached through a handle (platform/base/Handle.h) and closed with
// closeHandle. Named objects are shared between processes: two processes that create or open the same
// name reach the same object; the name space is shared by all kinds (file mappings too) and a name of
// another kind is refused with ERROR_INVALID_HANDLE. Functions return 0 or an error number
// (platform/base/WinError.h); waits return a wait result and leave the error in getLastError() when they
// fail.
//
// A named object lives in POSIX shared memory (platform/shm/NamedSegment.h) and, as on the home
// platform, dies with the last handle to it in any process; a process that dies without closing its
// handles does not keep it alive: the next process to create that name gets a fresh object. Events and
// semaphores are atomic words that waiters block on with futexes; a mutex is a robust, recursive,
// process-shared pthread mutex held while a thread owns it. Unnamed objects are the same objects on the
// heap of their process.
//
// Time-outs run on the current clock (platform/base/Clock.h): a manual clock in a test makes a wait
// time out when the test steps it past the deadline. With the system clock a wait sleeps in the kernel
// until it is signalled or its time is up; it never polls (but see waitForMultipleObjects).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "platform/base/Handle.h"
#include "platform/base/WinError.h"

namespace plat {

inline constexpr size_t kMaximumWaitObjects = 64;

// ---- events ----
// Creates a manual- or auto-reset event, or opens the existing one of that name (its own reset mode and
// state are kept; *existed tells which, and so does getLastError(): ERROR_ALREADY_EXISTS or 0, as for
// every create call). name == nullptr: an unnamed event of this process.
uint32_t createEvent(const char* name, bool manualReset, bool initiallySet, Handle& out,
                     bool* existed = nullptr);
// Opens an existing named event: ERROR_FILE_NOT_FOUND when there is none.
uint32_t openEvent(const char* name, Handle& out);
uint32_t setEvent(Handle event);
uint32_t resetEvent(Handle event);

// ---- semaphores ----
// A count between 0 and a maximum: a release that would pass the maximum fails with
// ERROR_TOO_MANY_POSTS and changes nothing. initial must lie in [0, maximum], maximum >= 1.
uint32_t createSemaphore(const char* name, int32_t initial, int32_t maximum, Handle& out,
                         bool* existed = nullptr);
uint32_t openSemaphore(const char* name, Handle& out);
// Handing a named semaphore to a process of another user, which cannot open our names (as
// fileMappingDescriptor does for a mapping, platform/shm/FileMapping.h): semaphoreDescriptor gives a new
// descriptor of its shared object (the caller closes it; ERROR_INVALID_HANDLE for an unnamed semaphore);
// openSemaphoreDescriptor opens the semaphore behind such a descriptor without taking the descriptor
// over, only when it belongs to user `owner` and nobody else may read or write it (ERROR_ACCESS_DENIED)
// and it is a whole semaphore of this layer (ERROR_INVALID_HANDLE).
uint32_t semaphoreDescriptor(Handle semaphore, int& fd);
// An unnamed semaphore that can be handed over all the same (semaphoreDescriptor): its object lives in
// anonymous shared memory of this process, which no other process can make first or open by name.
uint32_t createSemaphoreToHandOver(int32_t initial, int32_t maximum, Handle& out);
uint32_t openSemaphoreDescriptor(int fd, uint32_t owner, Handle& out);
uint32_t releaseSemaphore(Handle semaphore, int32_t count = 1, int32_t* previous = nullptr);

// ---- mutexes ----
// Recursive: the owning thread may wait again and must release as often. When the owning thread ends
// (or its process dies) while it owns the mutex, the next waiter gets it with WAIT_ABANDONED_0.
// initiallyOwned only applies to a mutex this call creates; an existing one is opened, not taken.
uint32_t createMutex(const char* name, bool initiallyOwned, Handle& out, bool* existed = nullptr);
uint32_t openMutex(const char* name, Handle& out);
// ERROR_NOT_OWNER when the calling thread does not own it.
uint32_t releaseMutex(Handle mutex);

// ---- waits ----
// WAIT_OBJECT_0, WAIT_ABANDONED_0 (a mutex whose owner died: now owned by the caller), WAIT_TIMEOUT,
// or WAIT_FAILED with getLastError() set (ERROR_INVALID_HANDLE for a handle that is not waitable).
// A successful wait consumes what it waited for: an auto-reset event is reset, a semaphore counted
// down, a mutex owned.
uint32_t waitForSingleObject(Handle object, uint32_t timeoutMs);
// Waits until any of up to 64 objects is signalled and consumes that one only. When several are
// signalled the lowest index wins: WAIT_OBJECT_0 + index, or WAIT_ABANDONED_0 + index for an abandoned
// mutex. More than 64 handles or none: WAIT_FAILED with ERROR_INVALID_PARAMETER.
// The objects may belong to different processes: the waiter sleeps on one wake word shared by the
// namespace, which every signal of an object with a wait-any caller bumps (platform/sync/WakeWord.h).
// The death of a named mutex's owner process bumps nothing, so a wait that holds a named mutex looks
// again every 50 ms.
uint32_t waitForMultipleObjects(std::span<const Handle> objects, uint32_t timeoutMs);

// ---- threads ----
// A thread runs `body`; its result is the thread's exit code. The thread's handle is waitable and is
// signalled when the thread has ended. A thread created suspended starts on its first resume.
uint32_t createThread(std::function<uint32_t()> body, bool suspended, Handle& out,
                      uint32_t* threadId = nullptr);
// STILL_ACTIVE while the thread runs.
uint32_t getExitCodeThread(Handle thread, uint32_t& exitCode);
// Suspend counts as on the home platform: the previous count goes to *previous. A thread may suspend
// itself (it sleeps until resumed); suspending another running thread stops it at once: the thread is
// sent a real-time signal (SIGRTMIN + 2, which nothing else in the process may use) and suspendThread
// returns once it has stopped. Whatever the thread held at that moment (a lock, the allocator's lock)
// stays held until it is resumed: suspending a thread that holds a lock the caller needs is the caller's
// risk, as on the home platform. Only threads of createThread have handles, so only they can be
// suspended.
uint32_t suspendThread(Handle thread, uint32_t* previous = nullptr);
uint32_t resumeThread(Handle thread, uint32_t* previous = nullptr);
uint32_t currentThreadId();
uint32_t currentProcessId();

// ---- critical sections ----
// A recursive lock of one process. It is Lockable, so that std::lock_guard holds it for a scope.
class CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void enter() { lock_.lock(); }
    bool tryEnter() { return lock_.try_lock(); }
    void leave() { lock_.unlock(); }
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

  private:
    std::recursive_mutex lock_;
};

// ---- failure injection (tests) ----
// The next creation of an event, semaphore or mutex by the calling thread fails with `error`.
void injectCreateFailure(uint32_t error);

}  // namespace plat
