#include "sim/nvram/BankedNvram.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace sim {

std::unique_ptr<BankedNvram> BankedNvram::create(NvramStore& store, std::string* error) {
    const uint32_t bankSize = store.bankSize();
    if (bankSize != 2048 && bankSize != 4096) {
        if (error) *error = "a banked NVRAM window needs a store of 2 KB or 4 KB banks";
        return nullptr;
    }
    // 4 KB banks: a fixed page (bank 0) and the banked page; 2 KB banks: one page, half of it shown.
    const size_t pages = bankSize == 4096 ? 2 : 1;
    const size_t reserved = pages * NvramStore::kFilePage;
    void* base = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        if (error) *error = std::string("cannot reserve an NVRAM window: ") + std::strerror(errno);
        return nullptr;
    }
    const size_t windowLength = bankSize == 4096 ? reserved : bankSize;
    std::unique_ptr<BankedNvram> nvram(
        new BankedNvram(store, static_cast<uint8_t*>(base), reserved, windowLength));
    for (size_t page = 0; page < pages; ++page) {
        if (!nvram->mapPage(page, 0)) {
            if (error) *error = std::string("cannot map an NVRAM bank: ") + std::strerror(errno);
            return nullptr;
        }
    }
    return nvram;
}

BankedNvram::BankedNvram(NvramStore& store, uint8_t* base, size_t reserved, size_t windowLength)
    : store_(store), base_(base), reserved_(reserved), windowLength_(windowLength) {}

BankedNvram::~BankedNvram() {
    munmap(base_, reserved_);
}

bool BankedNvram::mapPage(size_t pageIndex, uint32_t bank) {
    // MAP_FIXED replaces the page in one step: a reader through an existing mapping sees the old bank
    // or the new one, never a hole.
    void* at = mmap(base_ + pageIndex * NvramStore::kFilePage, NvramStore::kFilePage, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_FIXED, store_.fd(), static_cast<off_t>(store_.bankFileOffset(bank)));
    return at != MAP_FAILED;
}

bool BankedNvram::selectBank(uint32_t bank) {
    std::lock_guard lock(mu_);
    ++loads_;
    bank %= store_.bankCount();
    if (bank == bank_.load()) return true;
    const size_t bankedPage = store_.bankSize() == 4096 ? 1 : 0;
    if (!mapPage(bankedPage, bank)) return false;
    bank_.store(bank);
    return true;
}

}  // namespace sim
