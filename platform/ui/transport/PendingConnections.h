// Connections the endpoint has accepted and whose hello has not come yet, with the places each peer
// may hold. Our own peers send their hello right after connecting, so a connection waits here only
// for a moment; one that stays silent is a peer that holds a place hostage. Places are bounded three
// ways, so that no peer can lock the others out:
// - a connection waits at most kHelloTimeoutMs (on the process's clock), then is closed;
// - one process holds at most kMaxPerPid places, so that a stuck or hostile program leaves room for
//   the other programs of its user;
// - one user holds at most kMaxPerUid places, so that a user who forks many processes still leaves
//   room for the other users the socket admits (the server's user and group);
// - all together at most kMaxPending, which bounds the descriptors silent peers can cost us.
// Not locked: its owner serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace plat::ui {

class PendingConnections {
  public:
    // Two seconds: our peers' hello follows their connect at once, even on a loaded machine.
    static constexpr uint64_t kHelloTimeoutMs = 2000;
    static constexpr size_t kMaxPending = 256;
    // A quarter of the places: at least four users must join to fill them all.
    static constexpr size_t kMaxPerUid = 64;
    // A program of ours opens one connection per thread it sends to, each saying hello at once.
    static constexpr size_t kMaxPerPid = 16;

    // Who the kernel says is at the other end.
    struct Peer {
        uint32_t pid = 0;
        uint32_t uid = 0;
        uint32_t gid = 0;
    };

    // Takes `fd` in until its hello comes or its time is up; false when its peer (or everyone) has no
    // place left: the caller turns the connection away.
    bool admit(int fd, const Peer& peer);
    // The peer of a waiting connection, still waiting; null when `fd` does not wait.
    const Peer* find(int fd) const;
    // Stops waiting for `fd` (its hello came, or it ended).
    void remove(int fd);
    // The connections whose time is up, no longer waiting; the caller closes them.
    std::vector<int> expire();
    // When the first wait ends (the process's clock); UINT64_MAX when nothing waits.
    uint64_t nextDeadline() const;
    size_t size() const { return waiting_.size(); }

  private:
    struct Waiting {
        Peer peer;
        uint64_t deadline;
    };
    void release(const Peer& peer);

    std::unordered_map<int, Waiting> waiting_;
    std::unordered_map<uint32_t, size_t> perUid_;
    std::unordered_map<uint32_t, size_t> perPid_;
};

}  // namespace plat::ui
