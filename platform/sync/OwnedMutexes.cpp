/*
 * Keeps each thread's owned mutexes as a vector of objects with depths. acquired raises a depth or
 * appends an entry, and released lowers the depth and drops the entry at zero. Destroying the
 * thread_local list abandons whatever is left.
 */
#include "platform/sync/OwnedMutexes.h"

#include <algorithm>

#include "platform/sync/MutexObject.h"

namespace plat {

OwnedMutexes& OwnedMutexes::current() {
    thread_local OwnedMutexes owned;
    return owned;
}

OwnedMutexes::~OwnedMutexes() {
    abandonAll();
}

void OwnedMutexes::acquired(std::shared_ptr<MutexObject> mutex) {
    for (Entry& entry : owned_) {
        if (entry.mutex == mutex) {
            ++entry.depth;
            return;
        }
    }
    owned_.push_back({std::move(mutex), 1});
}

void OwnedMutexes::released(const MutexObject* mutex) {
    auto it =
        std::find_if(owned_.begin(), owned_.end(), [&](const Entry& e) { return e.mutex.get() == mutex; });
    // A mutex not in the list is ignored.
    if (it == owned_.end()) return;
    if (--it->depth == 0) {
        // Moved out first: dropping the last reference may unmap the mutex, after the list is consistent.
        Entry gone = std::move(*it);
        owned_.erase(it);
    }
}

void OwnedMutexes::abandonAll() {
    std::vector<Entry> owned;
    // Swapped out first, so owned_ is already empty while each abandon runs. The entries are
    // dropped together when the local vector goes.
    owned.swap(owned_);
    for (Entry& entry : owned) entry.mutex->abandon(entry.depth);
}

}  // namespace plat
