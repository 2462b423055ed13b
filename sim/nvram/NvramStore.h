// The cells of one NVRAM chip, kept in a file so that they survive a restart of the simulated machine.
//
// The file is mapped shared: every byte the host writes, through a mapping or the ports, is in the
// file's page cache at once, so a crash of the simulating process loses nothing; only a crash of the
// host system can lose what the kernel had not yet written back (flush() forces it). A store without a
// path lives in an anonymous memory file and is gone with the machine. The file is locked while open,
// so two machines cannot share one NVRAM by mistake.
//
// Banked stores keep each bank on a 4 KB page of its own in the file (a 2 KB bank fills half its page),
// so that a bank can be mapped under a window by itself; bankFileOffset() gives the place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace sim {

class NvramStore {
  public:
    static constexpr uint32_t kFilePage = 4096;
    // The terminal's machine id lives in the system-board NVRAM at these 24 bytes.
    static constexpr uint32_t kMachineIdOffset = 4048;
    static constexpr uint32_t kMachineIdLength = 24;

    // Opens (creating it zero-filled when missing) the store of `size` bytes; `bankSize` 0 for an
    // unbanked chip, else 2048 or 4096 and `size` a multiple of it. An existing file of another size is
    // refused rather than reshaped. Null with `error` set on failure.
    static std::unique_ptr<NvramStore> open(const std::string& path, uint32_t size, uint32_t bankSize,
                                            std::string* error);
    ~NvramStore();
    NvramStore(const NvramStore&) = delete;
    NvramStore& operator=(const NvramStore&) = delete;

    const std::string& path() const { return path_; }
    uint32_t size() const { return size_; }
    uint32_t bankSize() const { return bankSize_; }
    uint32_t bankCount() const { return bankSize_ != 0 ? size_ / bankSize_ : 1; }
    int fd() const { return fd_; }
    uint64_t bankFileOffset(uint32_t bank) const { return uint64_t{bank} * kFilePage; }

    // An unbanked store's cells, shared with the file (empty for a banked store).
    std::span<uint8_t> bytes();

    // Cell access by NVRAM offset (the chip's own address, bank × bank size + offset in the bank);
    // offsets past the size read 0xFF and are not written.
    uint8_t read(uint32_t offset) const;
    void write(uint32_t offset, uint8_t value);
    void read(uint32_t offset, std::span<uint8_t> out) const;
    void write(uint32_t offset, std::span<const uint8_t> in);

    // Pushes written cells from the page cache to the disk.
    bool flush();

  private:
    NvramStore(std::string path, uint32_t size, uint32_t bankSize, int fd, uint8_t* map, size_t mapLength);
    uint8_t* cell(uint32_t offset) const;

    std::string path_;
    uint32_t size_;
    uint32_t bankSize_;
    int fd_;
    uint8_t* map_;
    size_t mapLength_;
};

}  // namespace sim
