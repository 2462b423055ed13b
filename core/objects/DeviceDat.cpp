/*
 * Reads device.dat. ReadDeviceDat loads the whole file through RegularFile and logs a refused
 * file. It then cuts the text into lines and hands each line that is not empty and not a comment
 * to a visitor, stopping when the visitor returns true. SplitDeviceDatLine splits one line into
 * its colon-separated fields. DeviceDatByte turns the type, address and subtype fields into
 * numbers that a caller can compare with a device's own values.
 */
#include "core/objects/DeviceDat.h"

#include <algorithm>
#include <string>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"
#include "platform/base/RegularFile.h"

namespace {

constexpr char kModule[] = "DeviceDat.cpp, syscode, Vesk core library";

// Returns the value 0 to 15 of one hexadecimal digit, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls front(), so the line must not be empty; ReadDeviceDat checks for emptiness before calling
// it.
bool isComment(std::string_view line) {
    return line.front() == '*' || line.front() == '#' || line.front() == '!' || line.front() == ';';
}

// Takes the text up to the next ":" (or the end) off the front of `rest`.
std::string_view takeField(std::string_view& rest) {
    // Example: "02:41" gives "02" and leaves "41". Text with no colon is returned whole and leaves
    // rest empty.
    const size_t colon = rest.find(':');
    const std::string_view field = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    return field;
}

}  // namespace

DeviceDatFields SplitDeviceDatLine(std::string_view line) {
    DeviceDatFields fields;
    std::string_view rest = line;
    bool more = true;
    // Before taking a field, more records whether a colon is still left. Once the last field has
    // been taken, every later call yields an absent field. Example: "0A:41" gives type "0A" and
    // address "41", and subtype is absent. "0A:41:" gives an empty subtype that is present.
    auto next = [&]() -> std::optional<std::string_view> {
        if (!more) return std::nullopt;
        more = rest.find(':') != std::string_view::npos;
        return takeField(rest);
    };
    // The first call always yields a value, because more starts true. The type is therefore always
    // present, even if it is empty.
    fields.type = *next();
    fields.address = next();
    fields.subtype = next();
    fields.name = next();
    // The description is all that follows the name, colons included.
    if (more) fields.description = rest;
    return fields;
}

// Examples: "41" gives 65, "4G" gives 4, "412" gives 65, and "" or "G1" gives -1.
int DeviceDatByte(std::string_view field) {
    if (field.empty()) return -1;
    const int high = hexDigit(field[0]);
    if (high < 0) return -1;
    if (field.size() < 2) return high;
    const int low = hexDigit(field[1]);
    return low < 0 ? high : high * 16 + low;
}

bool ReadDeviceDat(const std::filesystem::path& path,
                   const std::function<bool(std::string_view line)>& visit) {
    plat::RegularFile file = plat::RegularFile::read(path, kDeviceDatMaxBytes);
    if (file.refused()) {
        const std::string name = path.string();
        // The minor code is the file's mode when the file is not a plain file, and the size bound
        // for any other refusal.
        const uint32_t minor = file.status() == plat::RegularFile::Status::NotPlain
                                   ? static_cast<uint32_t>(file.info().st_mode)
                                   : static_cast<uint32_t>(kDeviceDatMaxBytes);
        clErrorLog(kEventDeviceDatRefused, POSERR_SYS_INVALID_FILE, minor, kModule, nullptr, 0, name.data(),
                   static_cast<uint16_t>(std::min<size_t>(name.size(), 260)));
    }
    // Whether or not it was logged, any file that did not read successfully ends here with false.
    if (!file.ok()) return false;

    std::string_view rest = file.text();
    // A last line without an LF is still visited. A final LF leaves rest empty, so it yields no
    // extra empty line.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A longer line is cut to the limit; its end and any CR before it are dropped.
        line = line.substr(0, kDeviceDatLineLimit);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Returning true here means only that the file was read, not that any line matched.
        if (!line.empty() && !isComment(line) && visit(line)) return true;
    }
    return true;
}
