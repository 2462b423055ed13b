/*
 * Admits a connection only while the total and its user's and process's counts stay under their
 * limits. Both ways out, remove and expire, give back the peer's two counts through release, so
 * each counter equals that peer's waiting connections.
 */
#include "platform/ui/transport/PendingConnections.h"

#include <algorithm>
#include <limits>

#include "platform/base/Clock.h"

namespace plat::ui {

bool PendingConnections::admit(int fd, const Peer& peer) {
    // An fd that is already waiting is refused rather than counted twice.
    if (waiting_.size() >= kMaxPending || waiting_.contains(fd)) return false;
    size_t& ofUid = perUid_[peer.uid];
    size_t& ofPid = perPid_[peer.pid];
    if (ofUid >= kMaxPerUid || ofPid >= kMaxPerPid) {
        // Counters of a peer that holds nothing are not kept.
        if (ofUid == 0) perUid_.erase(peer.uid);
        if (ofPid == 0) perPid_.erase(peer.pid);
        return false;
    }
    ++ofUid;
    ++ofPid;
    waiting_.emplace(fd, Waiting{peer, tickCount64() + kHelloTimeoutMs});
    return true;
}

const PendingConnections::Peer* PendingConnections::find(int fd) const {
    const auto it = waiting_.find(fd);
    return it == waiting_.end() ? nullptr : &it->second.peer;
}

void PendingConnections::release(const Peer& peer) {
    if (const auto it = perUid_.find(peer.uid); it != perUid_.end() && --it->second == 0) perUid_.erase(it);
    if (const auto it = perPid_.find(peer.pid); it != perPid_.end() && --it->second == 0) perPid_.erase(it);
}

void PendingConnections::remove(int fd) {
    const auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    release(it->second.peer);
    waiting_.erase(it);
}

std::vector<int> PendingConnections::expire() {
    std::vector<int> expired;
    const uint64_t now = tickCount64();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // A deadline equal to now counts as expired. A connection admitted at tick 1000 goes at
        // the first check at tick 3000 or later.
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        expired.push_back(it->first);
        release(it->second.peer);
        it = waiting_.erase(it);
    }
    return expired;
}

uint64_t PendingConnections::nextDeadline() const {
    // With nothing waiting, this stays UINT64_MAX.
    uint64_t first = std::numeric_limits<uint64_t>::max();
    for (const auto& [fd, waiting] : waiting_) first = std::min(first, waiting.deadline);
    return first;
}

}  // namespace plat::ui
