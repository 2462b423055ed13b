// device.dat, the names and descriptions of the devices, under the install root's bin directory. One
// device per line, fields separated by ":":
//     type:address:subtype:name:description
// type, address and subtype are two hexadecimal digits each; the name runs to the next ":" or the line
// end, the description is the rest of the line and may hold colons of its own. Lines beginning with
// "*", "#", "!" or ";" are comments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

// device.dat is read whole, as a plain file of at most this size (platform/base/RegularFile.h); one
// that is refused is logged as event kEventDeviceDatRefused (336, minor the file's mode or the bound;
// data: the path) and counts as a file that cannot be opened.
inline constexpr size_t kDeviceDatMaxBytes = 1024 * 1024;
inline constexpr uint32_t kEventDeviceDatRefused = 25402;

// The longest line read; the rest of a longer line is dropped, never read as a line of its own.
inline constexpr size_t kDeviceDatLineLimit = 299;

// One line split into its fields; a field the line does not reach is absent.
struct DeviceDatFields {
    std::string_view type;
    std::optional<std::string_view> address;
    std::optional<std::string_view> subtype;
    std::optional<std::string_view> name;
    std::optional<std::string_view> description;
};

DeviceDatFields SplitDeviceDatLine(std::string_view line);

// The value of a type, address or subtype field: its first two characters as a hexadecimal number
// (one when the second is no hexadecimal digit), or -1 when it does not begin with a hexadecimal
// digit, which matches nothing.
int DeviceDatByte(std::string_view field);

// Calls `visit` with each line of the file that is neither empty nor a comment, its line end (LF and
// any CR before it) removed and cut to kDeviceDatLineLimit characters, until `visit` returns true.
// false when the file cannot be opened.
bool ReadDeviceDat(const std::filesystem::path& path,
                   const std::function<bool(std::string_view line)>& visit);
