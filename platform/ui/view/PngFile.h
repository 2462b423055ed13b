// Writes an RGB image as a PNG file (libpng).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace plat::view {

class PngFile {
  public:
    // `rgb` holds width x height pixels of three bytes, row by row. false when the file cannot be written.
    static bool write(const std::filesystem::path& path, int width, int height, std::span<const uint8_t> rgb);
};

}  // namespace plat::view
