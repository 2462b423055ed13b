/*
 * Keeps each mapped request view in a map keyed by its serverMemory token, and both of its tokens
 * in a set so that neither can be issued again while the view is open. Add issues the two tokens,
 * and Find hands a view only to the pid and uid that own it. Remove and RemoveOwnedBy drop views
 * through Forget, which unmaps the view and frees both tokens. The destructor unmaps whatever is
 * still open.
 */
#include "server/RequestViewTable.h"

#include <random>

#include "core/os/caFunctions.h"

RequestViewTable::RequestViewTable() {
    // Tokens start somewhere new in every run, so that no client comes to count on their values.
    std::random_device seed;
    next_ = seed();
}

RequestViewTable::~RequestViewTable() {
    for (auto& [token, entry] : views_) caSharedMemoryDestroy(entry.mapping, &entry.view);
}

// Counts up from next_, wrapping past UINT32_MAX, and skips 0 and every token of an open view. So
// 0 stays the value that Find always refuses.
uint32_t RequestViewTable::IssueToken() {
    uint32_t token = 0;
    do {
        token = next_++;
    } while (token == 0 || issued_.count(token) != 0);
    issued_.insert(token);
    return token;
}

void RequestViewTable::Forget(std::map<uint32_t, RequestView>::iterator entry) {
    caSharedMemoryDestroy(entry->second.mapping, &entry->second.view);
    // Both tokens go back to the pool, even though the map is keyed by the serverMemory token
    // alone.
    issued_.erase(entry->second.token);
    issued_.erase(entry->second.objectToken);
    views_.erase(entry);
}

const RequestView* RequestViewTable::Add(plat::Handle mapping, void* view, const PeerIdentity& owner) {
    if (Full()) return nullptr;
    RequestView entry;
    entry.token = IssueToken();
    entry.objectToken = IssueToken();
    entry.mapping = mapping;
    entry.view = view;
    entry.owner = owner;
    return &views_.emplace(entry.token, entry).first->second;
}

const RequestView* RequestViewTable::Find(uint32_t token, pid_t pid, uid_t uid) const {
    const auto found = views_.find(token);
    if (token == 0 || found == views_.end()) return nullptr;
    const RequestView& entry = found->second;
    return entry.owner.pid == pid && entry.owner.uid == uid ? &entry : nullptr;
}

void RequestViewTable::Remove(uint32_t token) {
    const auto found = views_.find(token);
    if (found != views_.end()) Forget(found);
}

void RequestViewTable::RemoveOwnedBy(pid_t pid, uint32_t keep) {
    for (auto it = views_.begin(); it != views_.end();) {
        // The iterator steps on before Forget erases the current entry, because erasing from a
        // std::map invalidates only the erased entry's iterator.
        const auto current = it++;
        if (current->second.owner.pid == pid && current->first != keep) Forget(current);
    }
}

size_t RequestViewTable::HeldBy(uid_t uid, pid_t pid) const {
    size_t held = 0;
    // Counts by adding the bool. For example, uid 1000 with views from pids 7, 7 and 9, asked with
    // pid 7, gives 1.
    for (const auto& [token, entry] : views_) held += entry.owner.uid == uid && entry.owner.pid != pid;
    return held;
}

size_t RequestViewTable::HeldByOthersThan(uid_t owner) const {
    size_t held = 0;
    // Root's views are left out of the count, like those of the owner.
    for (const auto& [token, entry] : views_) held += entry.owner.uid != owner && entry.owner.uid != 0;
    return held;
}

std::vector<PeerIdentity> RequestViewTable::Owners() const {
    std::vector<PeerIdentity> owners;
    for (const auto& [token, entry] : views_) {
        bool known = false;
        // Dedupes by pid alone and keeps the first entry seen for each process.
        for (const PeerIdentity& owner : owners) known = known || owner.pid == entry.owner.pid;
        if (!known) owners.push_back(entry.owner);
    }
    return owners;
}
