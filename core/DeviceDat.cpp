#include "core/DeviceDat.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isComment(std::string_view line) {
    return line.front() == '*' || line.front() == '#' || line.front() == '!' || line.front() == ';';
}

// Takes the text up to the next ":" (or the end) off the front of `rest`.
std::string_view takeField(std::string_view& rest) {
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
    auto next = [&]() -> std::optional<std::string_view> {
        if (!more) return std::nullopt;
        more = rest.find(':') != std::string_view::npos;
        return takeField(rest);
    };
    fields.type = *next();
    fields.address = next();
    fields.subtype = next();
    fields.name = next();
    // The description is all that follows the name, colons included.
    if (more) fields.description = rest;
    return fields;
}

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
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file) return false;

    std::string line;
    line.reserve(kDeviceDatLineLimit);
    // Lines are read a character at a time, so a line of any length costs no more than the limit.
    auto deliver = [&]() {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const bool stop = !line.empty() && !isComment(line) && visit(line);
        line.clear();
        return stop;
    };
    for (int c; (c = std::getc(file.get())) != EOF;) {
        if (c == '\n') {
            if (deliver()) return true;
        } else if (line.size() < kDeviceDatLineLimit) {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty()) deliver();
    return true;
}
