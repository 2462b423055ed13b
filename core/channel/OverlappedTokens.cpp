/*
 * Maps nonzero 32-bit tokens to overlapped block pointers under one mutex. add issues the next
 * unused token, find looks a token up, and remove drops it.
 */
#include "core/channel/OverlappedTokens.h"

OverlappedTokens& OverlappedTokens::instance() {
    static OverlappedTokens tokens;
    return tokens;
}

uint32_t OverlappedTokens::add(plat::Overlapped* ov) {
    // A null block gets no token; 0 is returned.
    if (!ov) return 0;
    std::lock_guard guard(lock_);
    // Tokens are not handed out again while in use; 0 means none.
    while (next_ == 0 || blocks_.contains(next_)) ++next_;
    const uint32_t token = next_++;
    blocks_.emplace(token, ov);
    return token;
}

void OverlappedTokens::remove(uint32_t token) {
    std::lock_guard guard(lock_);
    blocks_.erase(token);
}

plat::Overlapped* OverlappedTokens::find(uint32_t token) {
    std::lock_guard guard(lock_);
    auto it = blocks_.find(token);
    return it == blocks_.end() ? nullptr : it->second;
}
