// The memory window of a banked NVRAM. A store with 4 KB banks shows 8 KB: bank 0 always in the first
// 4 KB, the selected bank in the second; a store with 2 KB banks shows 2 KB: the selected bank. The
// window's host bytes are the file's pages mapped in place, so a bank switch changes what every
// existing mapping of the window shows, at once, and a write through the window is a write to the
// chip. Only the bank register's owner (the card's port registers) switches banks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "sim/nvram/NvramStore.h"

namespace sim {

class BankedNvram {
  public:
    // `store` (borrowed) must have 2 KB or 4 KB banks. Starts on bank 0.
    static std::unique_ptr<BankedNvram> create(NvramStore& store, std::string* error);
    ~BankedNvram();
    BankedNvram(const BankedNvram&) = delete;
    BankedNvram& operator=(const BankedNvram&) = delete;

    std::span<uint8_t> window() const { return {base_, windowLength_}; }
    NvramStore& store() const { return store_; }

    // Loads the bank register; a number past the chip's banks wraps, as the missing address lines do.
    bool selectBank(uint32_t bank);
    uint32_t bank() const { return bank_.load(); }
    // Bank register loads so far (tests see that a transfer switched).
    uint64_t bankLoads() const { return loads_.load(); }

  private:
    BankedNvram(NvramStore& store, uint8_t* base, size_t reserved, size_t windowLength);
    bool mapPage(size_t pageIndex, uint32_t bank);

    NvramStore& store_;
    uint8_t* base_;
    size_t reserved_;
    size_t windowLength_;
    std::mutex mu_;
    std::atomic<uint32_t> bank_{0};
    std::atomic<uint64_t> loads_{0};
};

}  // namespace sim
