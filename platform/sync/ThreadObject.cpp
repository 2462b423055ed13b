#include "platform/sync/ThreadObject.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/base/WinError.h"
#include "platform/sync/Futex.h"
#include "platform/sync/OwnedMutexes.h"
#include "platform/sync/WakeWord.h"

namespace plat {

namespace {

// The signal handler reaches its thread's state through this; initial-exec, so that reading it in the
// handler never allocates.
thread_local ThreadState* tCurrentThread __attribute__((tls_model("initial-exec"))) = nullptr;

struct StartBlock {
    std::shared_ptr<ThreadState> state;
};

// Parks the thread while its suspend count is not 0. Only atomics and futex calls: async-signal-safe.
// Leaving, it looks at the count once more: a suspender that saw it parked may have counted up just as
// it was woken, and relies on it staying parked.
void onSuspendSignal(int) {
    const int savedErrno = errno;
    if (ThreadState* state = tCurrentThread) {
        do {
            state->park.fetch_add(1);
            futexWake(state->park);
            for (uint32_t count; (count = state->suspendCount.load()) != 0;) {
                futexWait(state->suspendCount, count, kWaitForever);
            }
            state->park.fetch_add(1);
        } while (state->suspendCount.load() != 0);
    }
    errno = savedErrno;
}

void installSuspendHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onSuspendSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(ThreadObject::suspendSignal(), &action, nullptr);
    });
}

void* threadMain(void* arg) {
    std::shared_ptr<ThreadState> state;
    {
        std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
        state = std::move(start->state);
    }
    tCurrentThread = state.get();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, ThreadObject::suspendSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    state->tid.store(static_cast<uint32_t>(::gettid()));
    futexWake(state->tid);

    // Created suspended: the body starts on the resume that brings the count to 0.
    for (uint32_t count; (count = state->suspendCount.load()) != 0;) {
        futexWait(state->suspendCount, count, kWaitForever);
    }
    const uint32_t exitCode = state->body();
    state->body = nullptr;
    OwnedMutexes::current().abandonAll();

    state->exitCode.store(exitCode);
    state->done.store(1);
    state->park.fetch_add(2);  // after done: a suspender waiting for the park sees the end
    futexWake(state->park);
    futexWake(state->done);
    WakeWord::notify(state->multiWaiters, false);
    tCurrentThread = nullptr;
    return nullptr;
}

}  // namespace

int ThreadObject::suspendSignal() {
    return SIGRTMIN + 2;
}

uint32_t ThreadObject::start() {
    installSuspendHandler();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto block = std::make_unique<StartBlock>(StartBlock{state_});
    pthread_t thread;
    const int result = pthread_create(&thread, &attr, threadMain, block.get());
    pthread_attr_destroy(&attr);
    if (result != 0) return result == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : errorFromErrno(result);
    block.release();  // the thread owns it now
    while (state_->tid.load() == 0) futexWait(state_->tid, 0, kWaitForever);
    return ERROR_SUCCESS;
}

uint32_t ThreadObject::suspend(uint32_t& previous) {
    ThreadState& s = *state_;
    previous = s.suspendCount.fetch_add(1);
    if (s.done.load()) return ERROR_SUCCESS;
    if (s.tid.load() == static_cast<uint32_t>(::gettid())) {
        for (uint32_t count; (count = s.suspendCount.load()) != 0;)
            futexWait(s.suspendCount, count, kWaitForever);
        return ERROR_SUCCESS;
    }
    // Already counted up: stopped, or being stopped by the suspender that counted first.
    if (previous != 0) return ERROR_SUCCESS;
    const uint32_t seen = s.park.load();
    if (s.done.load()) return ERROR_SUCCESS;
    if (seen & 1) return ERROR_SUCCESS;  // parked still; its handler sees our count before it leaves
    if (::tgkill(::getpid(), static_cast<pid_t>(s.tid.load()), suspendSignal()) != 0) return ERROR_SUCCESS;
    while (s.park.load() == seen) futexWait(s.park, seen, kWaitForever);
    return ERROR_SUCCESS;
}

uint32_t ThreadObject::resume(uint32_t& previous) {
    ThreadState& s = *state_;
    uint32_t count = s.suspendCount.load();
    do {
        if (count == 0) {
            previous = 0;
            return ERROR_SUCCESS;
        }
    } while (!s.suspendCount.compare_exchange_weak(count, count - 1));
    previous = count;
    if (count == 1) futexWake(s.suspendCount);
    return ERROR_SUCCESS;
}

uint32_t ThreadObject::tryAcquire() {
    return state_->done.load() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

uint32_t ThreadObject::acquireWithin(uint64_t sliceMs) {
    futexWait(state_->done, 0, sliceMs);
    return tryAcquire();
}

}  // namespace plat
