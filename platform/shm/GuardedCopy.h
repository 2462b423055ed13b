// Copies to or from a view of memory that another process shares with us and may cut short at any time.
// A client that shrinks its mapping (ftruncate) after the server mapped it leaves pages with no backing,
// and a plain access to them raises SIGBUS, which would kill the server. A guarded copy survives that and
// fails instead.
//
// How: the first guarded copy installs, once per process, a SIGBUS handler. During a copy the thread
// marks the two ranges it touches; a SIGBUS inside them has the faulting page replaced by a private zero
// page, so that the interrupted access completes harmlessly, and the copy reports the fault. A SIGBUS
// anywhere else goes on to the handler that was installed before ours, or to the default action (the
// process dies of SIGBUS), exactly as without us. Whoever installs a SIGBUS handler after the first
// guarded copy replaces ours and must chain to it. Under AddressSanitizer this needs its default options
// (allow_user_segv_handler=1, handle_sigbus not 2), which let a program install its own SIGBUS handler.
//
// After a failed copy the view no longer shares anything with the client where it faulted: those pages
// are private zeros now. The caller must stop using the view and unmap it; the bytes copied are
// meaningless (in either direction).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Guards the calling thread's accesses to up to two ranges for the life of the object: a SIGBUS inside
// them has the page replaced by a private zero page, as for a guarded copy, and faulted() says so. For
// code that must touch a shared view other than by copying (the bookkeeping header of a named object).
// Guards nest: an inner one stands for the outer one until it ends, and its fault counts for both.
class SharedAccessGuard {
  public:
    SharedAccessGuard(const void* first, size_t firstSize, const void* second = nullptr,
                      size_t secondSize = 0);
    ~SharedAccessGuard();
    SharedAccessGuard(const SharedAccessGuard&) = delete;
    SharedAccessGuard& operator=(const SharedAccessGuard&) = delete;

    // A fault since the guard began.
    bool faulted() const;

  private:
    struct Saved {
        uintptr_t ranges[2][2];
        bool active;
        bool faulted;
    } saved_;
};

// memcpy(destination, source, size), where either side may be a shared view. true when every byte was
// copied; false when the copy touched pages that had lost their backing (see above).
// Not for use inside a signal handler.
bool guardedCopy(void* destination, const void* source, size_t size);

}  // namespace plat
