// The places connections may hold while the endpoint waits for their hello, on the injected clock.
#include "platform/ui/transport/PendingConnections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/testsupport/ManualClock.h"

namespace {

using plat::ScopedManualClock;
using plat::ui::PendingConnections;
using Peer = PendingConnections::Peer;

// Admits `count` connections of `peer` from fd `firstFd` on; the number admitted.
size_t admitMany(PendingConnections& pending, int firstFd, size_t count, Peer peer) {
    size_t admitted = 0;
    for (size_t i = 0; i < count; ++i) admitted += pending.admit(firstFd + static_cast<int>(i), peer);
    return admitted;
}

TEST(PendingConnections, NoPeerTakesMoreThanItsShare) {
    constexpr size_t kPid = PendingConnections::kMaxPerPid;
    constexpr size_t kUid = PendingConnections::kMaxPerUid;
    static_assert(kPid < kUid && kUid < PendingConnections::kMaxPending);
    // Each row: silent processes of one user, each trying to take `perProcess` places.
    struct Case {
        const char* what;
        size_t processes;
        size_t perProcess;
        size_t admitted;
    };
    const Case cases[] = {
        {"one process, within its share", 1, kPid, kPid},
        {"one process opening many", 1, 300, kPid},
        {"a user forking many processes", 300, kPid, kUid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedManualClock clock;
        PendingConnections pending;
        int fd = 100;
        size_t admitted = 0;
        for (uint32_t pid = 1000; pid < 1000 + c.processes; ++pid) {
            admitted += admitMany(pending, fd, c.perProcess, Peer{pid, 500, 500});
            fd += static_cast<int>(c.perProcess);
        }
        EXPECT_EQ(admitted, c.admitted);
        EXPECT_EQ(pending.size(), c.admitted);
        // Another process of the same user still gets in while its user has places; another user
        // always does.
        EXPECT_EQ(pending.admit(fd++, Peer{9000, 500, 500}), c.admitted < kUid);
        EXPECT_TRUE(pending.admit(fd++, Peer{9001, 501, 500}));
    }
}

TEST(PendingConnections, AllPlacesTogetherAreBounded) {
    ScopedManualClock clock;
    PendingConnections pending;
    int fd = 100;
    uint32_t pid = 1000;
    // Enough users, each filling its share, to pass the total.
    for (uint32_t uid = 1; pending.size() < PendingConnections::kMaxPending; ++uid) {
        for (size_t p = 0; p < PendingConnections::kMaxPerUid / PendingConnections::kMaxPerPid; ++p) {
            admitMany(pending, fd, PendingConnections::kMaxPerPid, Peer{pid++, uid, 0});
            fd += static_cast<int>(PendingConnections::kMaxPerPid);
        }
    }
    EXPECT_EQ(pending.size(), PendingConnections::kMaxPending);
    EXPECT_FALSE(pending.admit(fd++, Peer{pid++, 7777, 0}));
    // One that says hello makes room for the next.
    pending.remove(100);
    EXPECT_TRUE(pending.admit(fd++, Peer{pid++, 7777, 0}));
}

TEST(PendingConnections, SilentConnectionsExpireAndGiveTheirPlacesBack) {
    ScopedManualClock clock;
    PendingConnections pending;
    EXPECT_EQ(pending.nextDeadline(), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(pending.expire().empty());

    const Peer silent{1000, 500, 500};
    const uint64_t start = clock->monotonicMs();
    ASSERT_EQ(admitMany(pending, 10, PendingConnections::kMaxPerPid, silent), PendingConnections::kMaxPerPid);
    EXPECT_FALSE(pending.admit(99, silent));
    clock->advance(500);
    const Peer later{1001, 500, 500};
    ASSERT_TRUE(pending.admit(50, later));
    ASSERT_NE(pending.find(50), nullptr);
    EXPECT_EQ(pending.find(50)->pid, 1001u);
    EXPECT_EQ(pending.find(99), nullptr);
    EXPECT_EQ(pending.nextDeadline(), start + PendingConnections::kHelloTimeoutMs);

    // A moment before its time a connection still waits; at its time it is handed back to be closed.
    clock->advance(PendingConnections::kHelloTimeoutMs - 500 - 1);
    EXPECT_TRUE(pending.expire().empty());
    clock->advance(1);
    std::vector<int> expired = pending.expire();
    std::sort(expired.begin(), expired.end());
    std::vector<int> first(PendingConnections::kMaxPerPid);
    for (size_t i = 0; i < first.size(); ++i) first[i] = 10 + static_cast<int>(i);
    EXPECT_EQ(expired, first);
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.nextDeadline(), start + 500 + PendingConnections::kHelloTimeoutMs);

    // The silent process has its places again; the later connection goes at its own time.
    EXPECT_TRUE(pending.admit(10, silent));
    clock->advance(500);
    EXPECT_EQ(pending.expire(), std::vector<int>{50});
    EXPECT_EQ(pending.find(50), nullptr);
}

}  // namespace
