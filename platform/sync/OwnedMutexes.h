// The mutexes the calling thread owns, with its recursion depth in each. The list holds each mutex
// object, so a mutex whose handles are all closed stays mapped while owned (its pthread mutex sits on
// the thread's robust list, which must never point into unmapped memory). When the thread ends (its
// thread_local list is destroyed, or a thread of createThread returns) every mutex still owned is
// abandoned: its next owner learns it with WAIT_ABANDONED_0, as on the home platform. A process that
// dies is covered by the kernel instead (robust mutexes, EOWNERDEAD).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

class MutexObject;

class OwnedMutexes {
  public:
    // The calling thread's list.
    static OwnedMutexes& current();

    OwnedMutexes() = default;
    ~OwnedMutexes();
    OwnedMutexes(const OwnedMutexes&) = delete;
    OwnedMutexes& operator=(const OwnedMutexes&) = delete;

    // One level more of `mutex`.
    void acquired(std::shared_ptr<MutexObject> mutex);
    // One level less; the entry goes at depth 0.
    void released(const MutexObject* mutex);
    // The thread ends: abandons every mutex it still owns.
    void abandonAll();

  private:
    struct Entry {
        std::shared_ptr<MutexObject> mutex;
        uint32_t depth;
    };
    std::vector<Entry> owned_;
};

}  // namespace plat
