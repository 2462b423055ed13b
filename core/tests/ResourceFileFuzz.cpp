/*
 * Checks that ReadResourceFile and the X resource manager agree on what an arbitrary byte string
 * means as a resource file, and aborts the fuzzer when they don't. Each input is written twice
 * into a scratch tree made once per process: the raw bytes under "ours", and the text after
 * NormaliseResourceText under "xrm". Both readings are turned into sorted name/value pairs and
 * compared. An empty result means the two agree; otherwise the result lists both readings.
 */
#include "core/tests/ResourceFileFuzz.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "core/resources/ResourceFile.h"
#include "platform/base/ResourceText.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Two directories for the process: ours holds the bytes as given, the resource manager's the same
// text with LF line ends, under the same name, so that an include resolves alike in both.
struct Directories {
    Directories() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-resfuzz-XXXXXX").string();
        // If mkdtemp fails, root stays empty, and every comparison reports that there is no
        // scratch directory.
        if (mkdtemp(pattern.data()) == nullptr) return;
        root = pattern;
        // A file "x" beside each input: an include we follow and one the resource manager follows read
        // the same, and an include we missed would be looked for in the current directory instead.
        for (const char* side : {"ours", "xrm"}) {
            std::filesystem::create_directories(root / side);
            std::ofstream(root / side / "x") << "included.x: 1\n";
        }
    }
    ~Directories() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

void Write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Entries ResourceManagerEntries(const std::string& path) {
    Entries entries;
    XrmInitialize();
    XrmDatabase database = XrmGetFileDatabase(path.c_str());
    // An unreadable file gives no entries, which matches our reading of no database as an empty
    // list.
    if (database == nullptr) return entries;
    auto collect = [](XrmDatabase*, XrmBindingList bindings, XrmQuarkList quarks, XrmRepresentation*,
                      XrmValue* value, XPointer closure) -> Bool {
        std::string name;
        for (size_t i = 0; quarks[i] != NULLQUARK; ++i) {
            // Each component gets '*' for a loose binding and '.' for a tight one, so a tight
            // "a.b" becomes ".a.b".
            name += bindings[i] == XrmBindLoosely ? '*' : '.';
            name += XrmQuarkToString(quarks[i]);
        }
        std::string text;
        // The value text stops at the first NUL within its stated size.
        if (value->addr != nullptr) text.assign(value->addr, strnlen(value->addr, value->size));
        reinterpret_cast<Entries*>(closure)->emplace_back(std::move(name), std::move(text));
        // Returning False tells the enumeration to keep going.
        return False;
    };
    // Empty name and class lists make the enumeration start at the root and visit every level.
    XrmQuark empty = NULLQUARK;
    XrmEnumerateDatabase(database, &empty, &empty, XrmEnumAllLevels, collect,
                         reinterpret_cast<XPointer>(&entries));
    XrmDestroyDatabase(database);
    // Sorting removes any dependence on the order of enumeration.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string Describe(const Entries& entries) {
    std::ostringstream out;
    for (const auto& [name, value] : entries) out << "  [" << name << "] = [" << value << "]\n";
    return out.str();
}

}  // namespace

std::string CompareResourceFileWithResourceManager(std::span<const uint8_t> data) {
    // Static, so the scratch tree is made once and removed when the process exits.
    static Directories directories;
    if (directories.root.empty()) return "no scratch directory";
    const std::string name = "input-" + std::to_string(getpid()) + ".res";
    const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
    const std::filesystem::path ours = directories.root / "ours" / name;
    const std::filesystem::path xrm = directories.root / "xrm" / name;
    Write(ours, raw);
    Write(xrm, NormaliseResourceText(raw));

    // A missing database counts as no entries, the same as the resource manager's empty result.
    std::optional<ResourceDatabase> database = ReadResourceFile(ours.c_str(), OwnIdentity());
    const Entries mine = database ? database->Entries() : Entries{};
    const Entries theirs = ResourceManagerEntries(xrm.string());
    if (mine == theirs) return "";
    return "ours:\n" + Describe(mine) + "resource manager:\n" + Describe(theirs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Aborting makes libFuzzer keep the disagreeing input as a crash.
    if (!CompareResourceFileWithResourceManager({data, size}).empty()) abort();
    return 0;
}
