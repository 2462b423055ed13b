// Small platform services of the library: the check of caller buffers, sleeping, font files, the
// search of a directory list, the power line, the OEM code page and the longest accepted path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// The third argument of chCheckBuffer.
enum chAccessType : int {
    chAccessRead = 0,
    chAccessWrite = 1,
    chAccessString = 2,
};

// 0 when the memory can be used as asked, else 334. Null and all-ones addresses fail, as does a length
// of 0 for read and write checks. Read: every byte of [address, address + length) is readable. Write:
// every byte lies in writable memory of the process. String: readable up to its terminating zero or
// 4,096 characters, whichever comes first (the length is not used).
int chCheckBuffer(const void* address, unsigned long length, int access);

// Sleeps on the current clock; 0.
int chSleep(unsigned long milliseconds);

// The whole file "<home>/fonts/<name>" (home: the subsystem object's home directory, or the install root
// while there is none). None when the name is no plain file name (a "/", "\" or ".." in it), or the file
// cannot be opened, is not a regular file, or cannot be read whole.
std::optional<std::vector<uint8_t>> chLoadFontFile(const char* fileName);

// Looks for `file` in the directories of the environment variable `variable` (separated by ":").
// 0 and the full path in `out`; 334 when `out` is not writable over `outLength` bytes or a name is
// not a readable string; 321 when the variable is missing, empty, or the name is no plain file name;
// 336 when no directory holds the file; 312 when the variable (over 511 characters) or the path does
// not fit. Every failure leaves an empty string in `out` (when it is writable).
int chSearchPath(const char* file, const char* variable, char* out, int outLength);

// 1 when the machine runs on mains power or nothing tells its power state, else 0.
int IsOnACPower();
// Reads the power supplies below `root` instead of /sys/class/power_supply (tests); empty goes back.
void chSetPowerSupplyRootForTesting(const std::filesystem::path& root);

// The OEM code page of the system (850); 0.
int QueryOemCodePage(uint16_t& codePage);

// The longest file name the library accepts.
int MaxPathLength();
