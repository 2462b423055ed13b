// The open request views: the tokens the server hands out and who may use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "server/RequestViewTable.h"

namespace {

const PeerIdentity kClient{getpid(), geteuid(), getegid()};
const PeerIdentity kOther{getpid() + 1, geteuid(), getegid()};

// Each view carries a record token and an object token, and all four go into one set, so a size of
// 4 means no two of them are equal, across kinds as well as across views.
TEST(RequestViewTable, TokensAreNonZeroDistinctAndOnlyTheirOwnersUseThem) {
    RequestViewTable table;
    std::set<uint32_t> tokens;
    const RequestView* first = table.Add(plat::kNullHandle, nullptr, kClient);
    const RequestView* second = table.Add(plat::kNullHandle, nullptr, kOther);
    ASSERT_TRUE(first && second);
    for (const RequestView* view : {first, second}) {
        EXPECT_NE(view->token, 0u);
        EXPECT_NE(view->objectToken, 0u);
        tokens.insert(view->token);
        tokens.insert(view->objectToken);
    }
    EXPECT_EQ(tokens.size(), 4u);

    // kClient and kOther differ only in pid, so the refusal for kOther checks the process alone;
    // the next line changes only the uid.
    EXPECT_EQ(table.Find(first->token, kClient.pid, kClient.uid), first);
    EXPECT_EQ(table.Find(first->token, kOther.pid, kOther.uid), nullptr);          // another process
    EXPECT_EQ(table.Find(first->token, kClient.pid, kClient.uid + 1), nullptr);    // another user
    EXPECT_EQ(table.Find(first->objectToken, kClient.pid, kClient.uid), nullptr);  // not a record's token
    EXPECT_EQ(table.Find(0, kClient.pid, kClient.uid), nullptr);

    const uint32_t gone = first->token;
    table.Remove(gone);
    EXPECT_EQ(table.Find(gone, kClient.pid, kClient.uid), nullptr);
    // One owner is left after the remove: the one behind the second view.
    EXPECT_EQ(table.Owners().size(), 1u);
}

TEST(RequestViewTable, ANewInitialiseKeepsOnlyItsOwnViewAndTheTableIsBounded) {
    RequestViewTable table;
    table.Add(plat::kNullHandle, nullptr, kClient);
    table.Add(plat::kNullHandle, nullptr, kOther);
    const uint32_t newest = table.Add(plat::kNullHandle, nullptr, kClient)->token;
    // With kClient's pid and the newest token, the client's first view goes while its newest view
    // and kOther's view stay, so the size falls from 3 to 2.
    table.RemoveOwnedBy(kClient.pid, newest);
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_NE(table.Find(newest, kClient.pid, kClient.uid), nullptr);

    while (!table.Full()) ASSERT_NE(table.Add(plat::kNullHandle, nullptr, kOther), nullptr);
    EXPECT_EQ(table.Size(), RequestViewTable::kMaxViews);
    EXPECT_EQ(table.Add(plat::kNullHandle, nullptr, kClient), nullptr);
}

}  // namespace
