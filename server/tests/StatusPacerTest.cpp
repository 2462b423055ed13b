// The members' status tables, on the platform clock stepped by hand: at most one a second, a request
// within the second waits for its end, one table answers every request that waited, and a sender has at
// most one request waiting.
#include "server/StatusPacer.h"

#include <gtest/gtest.h>

#include "platform/testsupport/ManualClock.h"

namespace {

using Answer = StatusPacer::Answer;

TEST(StatusPacer, AMembersTablesComeAtMostOnceASecondAndOneAnswersEveryoneWhoWaited) {
    plat::ScopedManualClock clock;
    StatusPacer pacer;
    EXPECT_EQ(pacer.Ask(100), Answer::ShowNow);
    clock->advance(10);
    EXPECT_EQ(pacer.Ask(100), Answer::Later);
    EXPECT_EQ(pacer.DelayMs(), StatusPacer::kPeriodMs - 10);
    // A loop of the same sender waits once; another sender waits beside it.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(pacer.Ask(100), Answer::Dropped);
    EXPECT_EQ(pacer.Ask(200), Answer::Later);
    clock->advance(StatusPacer::kPeriodMs - 11);
    EXPECT_FALSE(pacer.Due());
    clock->advance(1);
    EXPECT_TRUE(pacer.Due());  // one table for both
    EXPECT_FALSE(pacer.Waiting());
    EXPECT_FALSE(pacer.Due());
    // Right after that table a request waits again; a second later it is shown at once.
    EXPECT_EQ(pacer.Ask(100), Answer::Later);
    clock->advance(StatusPacer::kPeriodMs);
    EXPECT_TRUE(pacer.Due());
    clock->advance(StatusPacer::kPeriodMs);
    EXPECT_EQ(pacer.Ask(300), Answer::ShowNow);
}

}  // namespace
