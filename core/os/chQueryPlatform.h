// The platform code of the process, computed once. The library's branches for other platforms are
// chosen by it; tests set it to reach them.
#pragma once

inline constexpr int kPlatformWindowsNT = 3100;
inline constexpr int kPlatformWin32s = 3200;
inline constexpr int kPlatformWindows9x = 3300;
inline constexpr int kPlatformTNT = 3400;
// kernel32 could not be found.
inline constexpr int kPlatformUnknown = -1;

int chQueryPlatform();

// Replaces the platform code for the rest of the process (tests); 0 goes back to the computed one.
void chSetPlatformForTesting(int code);

// What the platform query asks of the system.
struct PlatformFacts {
    bool isNT;              // the system reports the NT platform
    unsigned majorVersion;  // the system's major version
    bool kernel32Loaded;    // kernel32 is among the loaded modules
    bool exportsIsTNT;      // and exports "IsTNT" (a non-NT Win32 layer of version 4 or later)
};

// The platform code the query gives for these facts.
int chPlatformFromFacts(const PlatformFacts& facts);
