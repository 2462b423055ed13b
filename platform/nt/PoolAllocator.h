// The kernel's pool: blocks the drivers allocate (ExAllocatePoolWithTag), device extensions and driver
// object extensions. Every block is tracked, so a test sees what a driver leaked, and a freed pointer
// that is no block of the pool is caught. Failure injection: after a number of successful allocations,
// the next ones fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace nt::detail {

class PoolAllocator {
  public:
    PoolAllocator() = default;
    ~PoolAllocator();
    PoolAllocator(const PoolAllocator&) = delete;
    PoolAllocator& operator=(const PoolAllocator&) = delete;

    // Null when an injected failure hits. Aligned for any type; zeroed when asked.
    void* allocate(size_t bytes, uint32_t tag, bool zeroed);
    // False when `block` is not a block of this pool.
    bool free(void* block);

    // The next `after` allocations succeed, the `count` after them fail.
    void failAllocations(uint32_t after, uint32_t count);
    size_t blocksInUse() const;

  private:
    struct Block {
        size_t bytes;
        uint32_t tag;
    };

    mutable std::mutex mu_;
    std::unordered_map<void*, Block> blocks_;
    uint32_t succeedBeforeFailing_ = 0;
    uint32_t failuresLeft_ = 0;
};

}  // namespace nt::detail
