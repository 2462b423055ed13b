/*
 * Hands out malloc or calloc blocks and records each one with its requested size and tag, so free
 * can reject foreign pointers and the destructor can release leaks. Injected failures are counted
 * down under the same mutex.
 */
#include "platform/nt/PoolAllocator.h"

#include <cstdlib>

namespace nt::detail {

PoolAllocator::~PoolAllocator() {
    // Blocks a driver never freed go with the kernel.
    for (auto& [block, info] : blocks_) std::free(block);
}

void* PoolAllocator::allocate(size_t bytes, uint32_t tag, bool zeroed) {
    std::lock_guard lock(mu_);
    // Example: failAllocations(2, 1) lets two calls succeed, fails the third, and then allocations
    // behave normally again.
    if (failuresLeft_ > 0) {
        if (succeedBeforeFailing_ > 0) {
            --succeedBeforeFailing_;
        } else {
            --failuresLeft_;
            return nullptr;
        }
    }
    // A zero-byte request still gets a distinct one-byte block to track; the recorded size stays
    // 0.
    const size_t size = bytes == 0 ? 1 : bytes;
    void* block = zeroed ? std::calloc(1, size) : std::malloc(size);
    // A real out-of-memory failure records nothing.
    if (block == nullptr) return nullptr;
    blocks_.emplace(block, Block{bytes, tag});
    return block;
}

bool PoolAllocator::free(void* block) {
    std::lock_guard lock(mu_);
    if (blocks_.erase(block) == 0) return false;
    std::free(block);
    return true;
}

void PoolAllocator::failAllocations(uint32_t after, uint32_t count) {
    std::lock_guard lock(mu_);
    succeedBeforeFailing_ = after;
    failuresLeft_ = count;
}

size_t PoolAllocator::blocksInUse() const {
    std::lock_guard lock(mu_);
    return blocks_.size();
}

}  // namespace nt::detail
