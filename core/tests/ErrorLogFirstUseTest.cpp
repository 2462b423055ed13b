// The first event of a process: kept apart so that it runs first in its own process.
#include <gtest/gtest.h>

#include "core/log/ErrorLog.h"
#include "core/log/Trace.h"
#include "core/tests/LogTestSupport.h"

namespace {

TEST(ErrorLogFirstUse, FirstEventMakesTheLogDirectoryBeforeTracingIntoIt) {
    logtest::ScratchHome home(false);
    home.comd().traceOptions = 2;  // as trace.on leaves it, without clTraceInit yet
    ASSERT_FALSE(std::filesystem::exists(home.log()));

    clErrorLog(301, 329, 2, "first.cpp, syscode");

    EXPECT_TRUE(std::filesystem::is_directory(home.log()));
    // The event's trace opened the trace file on the process's first trace.
    EXPECT_EQ(logtest::readFile(home.log() / "kivtrace.log").size(), 28u);
    clTraceTerm();
}

}  // namespace
