/*
 * Maps Windows-style library and program names onto the install tree: a trailing .dll or .exe is
 * dropped regardless of case, the rest must be a bare file name, libraries become lower-case
 * lib<name>.so under dll/, and programs are looked up in bin/.
 */
#include "platform/base/PathMap.h"

#include <algorithm>
#include <cctype>

#include "platform/base/InstallRoot.h"

namespace plat {

namespace {

// Only the text is lowered, so the suffix must be given in lower case: a suffix of ".DLL" would
// never match.
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                      [](char s, char t) { return s == std::tolower(static_cast<unsigned char>(t)); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string toPosixSeparators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 keeps the NUL in the set; a plain literal would end before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::filesystem::path libraryPath(std::string_view name) {
    if (endsWithNoCase(name, ".dll")) name.remove_suffix(4);
    if (!isPlainFileName(name)) return {};
    return installRoot() / "dll" / ("lib" + lower(name) + ".so");
}

std::filesystem::path programPath(std::string_view name) {
    if (endsWithNoCase(name, ".exe")) name.remove_suffix(4);
    if (!isPlainFileName(name)) return {};
    const auto bin = installRoot() / "bin";
    auto exact = bin / std::string(name);
    std::error_code ec;
    if (std::filesystem::exists(exact, ec)) return exact;
    const std::string wanted = lower(name);
    // An unreadable or missing bin/ sets ec and yields no entries; with no match in any case, the
    // exact path is returned even though nothing is there.
    for (const auto& entry : std::filesystem::directory_iterator(bin, ec)) {
        if (lower(entry.path().filename().string()) == wanted) return entry.path();
    }
    return exact;
}

}  // namespace plat
