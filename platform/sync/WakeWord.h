// The wake word of wait-any. waitForMultipleObjects cannot block on the futexes of several objects at
// once, and the objects may lie in different shared objects of different processes. So every process of
// a namespace shares one 32-bit word in a small shared object of its own: the waiter registers on each of
// its objects (SyncState's multiWaiters), reads the word, tests the objects in index order, and sleeps on
// the word; a signaller that finds a registered waiter on its object bumps the word and wakes everyone
// sleeping on it. Whoever the signal was for finds its object signalled; the others test theirs and sleep
// again. Registration comes before the test and the signal before the look at the registration, so no
// signal falls between a waiter's test and its sleep.
//
// The word's name is made from objectKey() with a character that an escaped object name never holds
// there, so no object of the system can take it. Any local user may still create a file under that name
// before us, which we then refuse: so the shared word is opened only by a wait that needs it, one that
// holds an object another process can signal (a named or handed-over one). A wait on objects of this
// process alone sleeps on the process's own word, which nobody else can reach, and a process that shares
// no object never depends on the shared one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/shm/NamedSegment.h"

namespace plat {

class WakeWord {
  public:
    explicit WakeWord(std::unique_ptr<NamedSegment> segment);
    explicit WakeWord(std::atomic<uint32_t>& word) : word_(&word) {}

    // The namespace's word, opened on first use and kept for the life of the process; null and `error`
    // when it cannot be opened.
    static WakeWord* get(uint32_t& error);
    // The word of this process alone.
    static WakeWord& local();
    // Tells the wait-any callers registered on an object (its `registered` count) that it was signalled:
    // the process's own word, and the namespace's when the object is shared with other processes
    // (`shared`) or a wait of this process sleeps on it.
    static void notify(std::atomic<uint32_t>& registered, bool shared);

    uint32_t value() const { return word_->load(); }
    // Sleeps while the word still holds `seen`, at most `sliceMs` real milliseconds.
    void wait(uint32_t seen, uint64_t sliceMs) const;
    void bump();
    // The process ends: its hold on the word's object goes (the mapping stays for late threads).
    void releaseHold();

  private:
    std::unique_ptr<NamedSegment> segment_;
    std::atomic<uint32_t>* word_;
};

}  // namespace plat
