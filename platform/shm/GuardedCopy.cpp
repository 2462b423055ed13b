#include "platform/shm/GuardedCopy.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

struct Range {
    uintptr_t begin;
    uintptr_t end;
};

// The copy the thread has in progress. Plain data with no constructor, so the handler reaches it without
// any allocation or initialisation of its own.
struct Guard {
    Range ranges[2];
    volatile sig_atomic_t active;
    volatile sig_atomic_t faulted;
};

constinit thread_local Guard tGuard{};

// Guarded copies in progress in the whole process. While there are none, the handler does not touch
// thread-local storage at all: in a thread that never made a guarded copy, its first access could
// allocate, which a signal handler must not do.
std::atomic<int> gActiveCopies{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::once_flag gInstallOnce;
// Written once, before the handler is installed; read-only afterwards.
struct sigaction gPrevious {};
uintptr_t gPageSize = 4096;

bool inside(const Guard& guard, uintptr_t address) {
    for (const Range& range : guard.ranges) {
        if (address >= range.begin && address < range.end) return true;
    }
    return false;
}

// The default action of SIGBUS: the process dies of it. Raised while the signal is blocked in the
// handler, it is delivered as the handler returns; a fault from an instruction would come back anyway.
void dieOfSignal(int sig) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
}

void forward(int sig, siginfo_t* info, void* context) {
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) {
            gPrevious.sa_sigaction(sig, info, context);
        } else {
            dieOfSignal(sig);
        }
        return;
    }
    if (gPrevious.sa_handler == SIG_IGN) {
        // The kernel does not let a fault of our own be ignored; only a sent signal is.
        if (info && info->si_code > 0) dieOfSignal(sig);
        return;
    }
    if (gPrevious.sa_handler == SIG_DFL) {
        dieOfSignal(sig);
        return;
    }
    gPrevious.sa_handler(sig);
}

// Only async-signal-safe calls here.
void onSigbus(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // si_code > 0: a fault the kernel raised for this very thread, not a signal someone sent with an
    // address of their choice.
    if (info && info->si_code > 0 && gActiveCopies.load() > 0 && tGuard.active) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        if (inside(tGuard, address)) {
            // A private zero page where the backing was: the interrupted access completes when the
            // handler returns, and touches nothing of anyone else.
            void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
            if (::mmap(page, gPageSize, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
                       0) != MAP_FAILED) {
                tGuard.faulted = 1;
                errno = savedErrno;
                return;
            }
        }
    }
    errno = savedErrno;
    forward(sig, info, context);
}

void install() {
    gPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The previous action is read before ours goes in, so that a SIGBUS of another thread in between
    // still finds it.
    ::sigaction(SIGBUS, nullptr, &gPrevious);
    struct sigaction action {};
    action.sa_sigaction = onSigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

SharedAccessGuard::SharedAccessGuard(const void* first, size_t firstSize, const void* second,
                                     size_t secondSize) {
    std::call_once(gInstallOnce, install);
    Guard& guard = tGuard;
    saved_ = {{{guard.ranges[0].begin, guard.ranges[0].end}, {guard.ranges[1].begin, guard.ranges[1].end}},
              guard.active != 0,
              guard.faulted != 0};
    const auto a = reinterpret_cast<uintptr_t>(first);
    const auto b = reinterpret_cast<uintptr_t>(second);
    // Marked inactive while the ranges change, so that the handler never sees half of them.
    guard.active = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.ranges[0] = {a, a + firstSize};
    guard.ranges[1] = {b, b + secondSize};
    guard.faulted = 0;
    gActiveCopies.fetch_add(1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.active = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

SharedAccessGuard::~SharedAccessGuard() {
    Guard& guard = tGuard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.active = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gActiveCopies.fetch_sub(1);
    // An enclosing guard goes on; a fault inside this one counts for it too.
    const bool faultedHere = guard.faulted != 0;
    guard.ranges[0] = {saved_.ranges[0][0], saved_.ranges[0][1]};
    guard.ranges[1] = {saved_.ranges[1][0], saved_.ranges[1][1]};
    guard.faulted = (saved_.faulted || faultedHere) ? 1 : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.active = saved_.active ? 1 : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool SharedAccessGuard::faulted() const {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return tGuard.faulted != 0;
}

bool guardedCopy(void* destination, const void* source, size_t size) {
    if (size == 0) return true;
    SharedAccessGuard guard(destination, size, source, size);
    std::memcpy(destination, source, size);
    return !guard.faulted();
}

}  // namespace plat
