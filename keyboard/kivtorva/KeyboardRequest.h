// The bytes of one keyboard driver request, laid out as contracts/KeyboardRequests.h's table says: in
// the 4,104-byte envelope of the keyboard drivers (the caller's bytes from offset 8), or as the whole
// buffer of a VxD request. Every byte not set is 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace torva {

class KeyboardRequest {
  public:
    // `value` goes where the request has one; `data` is the double-key pairs (101) or the code-update
    // file from its third byte on (108).
    static std::vector<uint8_t> envelope(int n, uint16_t value = 0, std::span<const uint8_t> data = {});
    static std::vector<uint8_t> vxd(int n, uint16_t value = 0, std::span<const uint8_t> data = {});
};

}  // namespace torva
