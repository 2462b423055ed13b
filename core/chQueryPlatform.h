// The platform code of the process, computed once. The library's branches for other platforms are
// chosen by it; tests set it to reach them.
#pragma once

inline constexpr int kPlatformWindowsNT = 3100;
inline constexpr int kPlatformWin32s = 3200;
inline constexpr int kPlatformWindows9x = 3300;
inline constexpr int kPlatformTNT = 3400;

int chQueryPlatform();

// Replaces the platform code for the rest of the process (tests); 0 goes back to the computed one.
void chSetPlatformForTesting(int code);
