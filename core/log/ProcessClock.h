// The time stamp of trace records: seconds since the process started, on the injected monotonic
// clock, so that a test that steps a manual clock gets exact times.
#pragma once

#include <cstdint>

// Seconds (with milliseconds) since the start of the library, or since the last restart.
double clSecondsSinceStart();
// Counts from the current clock's present value from now on. A test that installs its own clock calls
// it, since the start was taken on the clock that was current when the library loaded.
void clRestartProcessClock();
