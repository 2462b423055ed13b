/*
 * Writes a tightly packed RGB buffer to a PNG file through libpng. It checks the size, opens the
 * file, writes the header, then one row per image line, then the end.
 */
#include "platform/ui/view/PngFile.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace plat::view {

bool PngFile::write(const std::filesystem::path& path, int width, int height, std::span<const uint8_t> rgb) {
    // Rejects an empty size, or a buffer shorter than width x height x 3 bytes: 4 x 2 pixels need
    // 24 bytes.
    if (width <= 0 || height <= 0 ||
        rgb.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports a failure by jumping back here with a nonzero setjmp result. The structures
    // are destroyed, and the unique_ptr closes the file.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace plat::view
