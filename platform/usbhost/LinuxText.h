// Texts and files as the Linux backends of the HID and USB services meet them: sysfs attributes and
// hidraw strings are UTF-8, the system's callers want UTF-16 little-endian units; and a sysfs file is
// read only up to a bound, whatever it claims to hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::linuxtext {

// The UTF-16 little-endian bytes of a UTF-8 text, at most `maxUnits` units (a pair is never split).
// A malformed sequence becomes U+FFFD; the text stops at its first NUL.
std::vector<uint8_t> utf8ToUtf16Le(std::string_view text, size_t maxUnits);

// The first `maxBytes` bytes of a file (a sysfs attribute, binary or not). False when it cannot be
// opened or read.
bool readBounded(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out);

}  // namespace plat::linuxtext
