// The 32-bit tokens that stand for a caller's overlapped block in a channel request. The adapter slot
// thread puts one into the second word of its wait request (request 14 on an overlapped channel),
// where the block's address once went; the channel layer finds the block by it. A token is issued by
// chRegisterOverlapped and stays valid until chUnregisterOverlapped.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/device/Device.h"

class OverlappedTokens {
  public:
    static OverlappedTokens& instance();

    // A new token (never 0) for `ov`.
    uint32_t add(plat::Overlapped* ov);
    void remove(uint32_t token);
    // The block of a token, or null.
    plat::Overlapped* find(uint32_t token);

  private:
    OverlappedTokens() = default;

    std::mutex lock_;
    std::unordered_map<uint32_t, plat::Overlapped*> blocks_;
    uint32_t next_ = 1;
};
