/*
 * Checks a VFD font file in order, stopping with a reason in error at the first failure: a whole
 * first block, the 16-byte magic, a block count from 1 to 4,096, and enough whole blocks. It then
 * copies only the counted blocks.
 */
#include "loaders/kivfnvfd/VfdFontFile.h"

#include <cstring>

namespace loaders {

std::optional<VfdFontFile> ParseVfdFontFile(std::span<const uint8_t> bytes, std::string& error) {
    if (bytes.size() < kVfdBlockBytes) {
        error = "no whole first block";
        return std::nullopt;
    }
    if (std::memcmp(bytes.data(), kVfdMagic, 16) != 0) {
        error = "not a valid font file";
        return std::nullopt;
    }
    VfdFontFile file;
    // Big-endian: bytes 0x00 0x03 give 3 blocks, or 1,536 bytes.
    file.sendBlockNumber = static_cast<uint16_t>(bytes[250] << 8 | bytes[251]);
    if (file.sendBlockNumber == 0 || file.sendBlockNumber > kVfdMaxBlocks) {
        error = "a block count outside 1 to 4096";
        return std::nullopt;
    }
    if (file.sendBlockNumber > bytes.size() / kVfdBlockBytes) {
        error = "fewer blocks than its header counts";
        return std::nullopt;
    }
    file.image.assign(bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(file.sendBlockNumber * kVfdBlockBytes));
    return file;
}

}  // namespace loaders
