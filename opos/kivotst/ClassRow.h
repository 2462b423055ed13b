// Reading one row of the device class table: its fields split at "\n", and the claim flag.
#pragma once

#include <cstdint>
#include <string_view>

#include "opos/kivotst/DeviceClassTable.h"

namespace kivotst {

// The row stored under `number` (kFirstClassRow..kLastClassRow); empty for another number.
inline std::string_view classRow(uint64_t number) {
    if (number < kFirstClassRow || number > kLastClassRow) return {};
    return kDeviceClassRows[number - kFirstClassRow];
}

// Field `index` (0: class key, 1: ProgID suffix, 2: display name); empty when the row has fewer.
inline std::string_view classField(std::string_view row, int index) {
    for (int i = 0; i < index; ++i) {
        const size_t end = row.find('\n');
        if (end == std::string_view::npos) return {};
        row.remove_prefix(end + 1);
    }
    return row.substr(0, row.find('\n'));
}

// The class is claimed when the text after the row's third "\n" is exactly one character (the "C"):
// the row with a fifth field has more there and is not claimed.
inline bool classClaimed(std::string_view row) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = row.find('\n', at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return row.size() - at == 1;
}

}  // namespace kivotst
