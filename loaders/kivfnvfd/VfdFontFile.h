// The VFD display's font file: 512-byte blocks, block 0 a header that begins with
// the magic "ZUNPosVFDFont   " and holds the number of blocks to send (`SendBlockNumber`, big-endian at
// offset 250, block 0 included). Read and checked whole: a whole first block, the magic, and the block
// count (1 to 4,096, and no more whole blocks than the file holds); what follows the blocks sent is not
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace loaders {

inline constexpr size_t kVfdBlockBytes = 512;
inline constexpr size_t kVfdMaxBlocks = 4096;
inline constexpr char kVfdMagic[] = "ZUNPosVFDFont   ";

struct VfdFontFile {
    uint16_t sendBlockNumber = 0;
    std::vector<uint8_t> image;  // sendBlockNumber blocks
    std::span<const uint8_t> Block(size_t k) const {
        return {image.data() + k * kVfdBlockBytes, kVfdBlockBytes};
    }
};

// The file, or nothing with `error` saying why not: "no whole first block" for a file shorter than a
// block, "not a valid font file" for a wrong magic.
std::optional<VfdFontFile> ParseVfdFontFile(std::span<const uint8_t> bytes, std::string& error);

}  // namespace loaders
