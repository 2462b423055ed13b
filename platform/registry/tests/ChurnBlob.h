// The value the crash tests write over and over: its size and every byte follow from its count, so a
// reader can tell a whole one from a torn one and knows which write it came from.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace plat::test {

inline std::vector<uint8_t> churnBlob(uint32_t n) {
    std::vector<uint8_t> data(2000 + (n % 5) * 3000, static_cast<uint8_t>(n * 7));
    std::memcpy(data.data(), &n, sizeof n);
    return data;
}

}  // namespace plat::test
