// A user's share of a capacity, as the environment sets it: only a whole number within the capacity
// changes it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/base/ShareSetting.h"

namespace {

TEST(ShareSetting, OnlyAWholeNumberWithinTheCapacityChangesTheShare) {
    constexpr const char* kName = "VESK_TEST_SHARE";
    struct Case {
        const char* value;  // nullptr: not set
        size_t share;
    };
    const Case cases[] = {
        {nullptr, 8},
        {"", 8},
        {"0", 8},
        {"-1", 8},
        {" 5", 8},
        {"5x", 8},
        {"65", 8},
        {"1", 1},
        {"64", 64},
        {"12", 12},
        {"99999999999999999999999", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        if (c.value)
            ::setenv(kName, c.value, 1);
        else
            ::unsetenv(kName);
        EXPECT_EQ(plat::shareSetting(kName, 8, 64), c.share);
    }
    ::unsetenv(kName);
}

}  // namespace
