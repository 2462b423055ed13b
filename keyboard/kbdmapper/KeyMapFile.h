// KBDKMAP.DAT, the key map kbdmapper saves in the install tree's dll directory: a header line, then one
// line per key with its scan code and mapping value in hexadecimal, in the order of the dialog's lists.
//
//   Comments 1:15   ScanCode 16:21   Comments 22:36  Virtual Key 37:41
//   RecordKey      :0x1e:VK_........    :0x41
//
// Reading finds the fields by their ":" separators, so a one-digit scan code reads as well as a
// two-digit one; a field that is no hexadecimal number (a signed one among them) reads as 0.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kbdmapper {

class KeyMapFile {
  public:
    // One key: its scan code and mapping value as the lists show them (lower-case hexadecimal).
    struct Entry {
        std::string scanCode;
        std::string mappingValue;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr std::string_view kFileName = "KBDKMAP.DAT";
    static constexpr std::string_view kHeader =
        "Comments 1:15   ScanCode 16:21   Comments 22:36  Virtual Key 37:41 ";
    // Longer lines are read up to this many characters.
    static constexpr size_t kMaxLine = 79;

    // <install root>/dll/KBDKMAP.DAT.
    static std::filesystem::path defaultPath();

    // The file's text for `entries`.
    static std::string format(const std::vector<Entry>& entries);
    // The entries of a file's text (its header line skipped).
    static std::vector<Entry> parse(std::string_view text);

    // Reads the file: false when it cannot be opened for reading (or is no plain file).
    static bool load(const std::filesystem::path& path, std::vector<Entry>& entries);
    // Writes the file anew and leaves it read-only; false, with errno, when it cannot be written.
    static bool save(const std::filesystem::path& path, const std::vector<Entry>& entries);
};

}  // namespace kbdmapper
