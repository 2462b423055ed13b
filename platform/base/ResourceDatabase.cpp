/*
 * Owns one Xrm database, move-only, and takes a single process-wide mutex, after XrmInitialize,
 * around each resource-manager call. FromText normalises and splits the text and parses only its
 * line pieces, combining them in order so that later lines win. Merge folds another database in
 * the same way. Lookup and Entries read under the same lock, and Entries copies and sorts every
 * entry.
 */
#include "platform/base/ResourceDatabase.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/ResourceText.h"

namespace {

// The resource manager keeps one quark table for the process.
std::mutex& ResourceManagerLock() {
    static std::mutex lock;
    return lock;
}

// Each locking also calls XrmInitialize, so the quark table is set up before any use, whichever
// caller comes first.
std::unique_lock<std::mutex> LockResourceManager() {
    std::unique_lock<std::mutex> lock(ResourceManagerLock());
    XrmInitialize();
    return lock;
}

XrmDatabase ParseLines(const std::string& lines) {
    return XrmGetStringDatabase(lines.c_str());
}

}  // namespace

ResourceDatabase::~ResourceDatabase() {
    Reset();
}

ResourceDatabase::ResourceDatabase(ResourceDatabase&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

ResourceDatabase& ResourceDatabase::operator=(ResourceDatabase&& other) noexcept {
    if (this != &other) {
        Reset();
        database_ = std::exchange(other.database_, nullptr);
    }
    return *this;
}

void ResourceDatabase::Reset() {
    if (database_ == nullptr) return;
    auto lock = LockResourceManager();
    XrmDestroyDatabase(std::exchange(database_, nullptr));
}

ResourceDatabase ResourceDatabase::FromText(std::string_view text) {
    std::vector<ResourceTextPiece> pieces = SplitResourceText(NormaliseResourceText(text));
    auto lock = LockResourceManager();
    // Starting from an empty database gives a result even for text with no line pieces.
    XrmDatabase database = XrmGetStringDatabase("");
    for (const ResourceTextPiece& piece : pieces) {
        if (piece.kind != ResourceTextPiece::Kind::Lines) continue;
        // With override True, each later piece replaces same-named entries of earlier ones;
        // XrmCombineDatabase consumes the parsed source.
        XrmCombineDatabase(ParseLines(piece.text), &database, True);
    }
    return ResourceDatabase(database);
}

void ResourceDatabase::Merge(ResourceDatabase&& other) {
    if (other.database_ == nullptr) return;
    auto lock = LockResourceManager();
    // A local target is passed because XrmCombineDatabase may replace it: when this object had no
    // database, the source becomes the target.
    XrmDatabase target = database_;
    XrmCombineDatabase(std::exchange(other.database_, nullptr), &target, True);
    database_ = target;
}

std::optional<std::string> ResourceDatabase::Lookup(std::string_view fullName,
                                                    std::string_view fullClass) const {
    if (database_ == nullptr) return std::nullopt;
    const std::string name(fullName);
    const std::string resourceClass(fullClass);
    // Our own quark lists, zero-filled and long enough for either text: a name and a class with
    // different numbers of components compare against empty quarks, never against stale memory.
    std::vector<XrmQuark> names(std::max(name.size(), resourceClass.size()) + 2, NULLQUARK);
    std::vector<XrmQuark> classes(names.size(), NULLQUARK);
    auto lock = LockResourceManager();
    XrmStringToNameList(name.c_str(), names.data());
    XrmStringToClassList(resourceClass.c_str(), classes.data());
    XrmRepresentation type = NULLQUARK;
    XrmValue value{0, nullptr};
    if (!XrmQGetResource(database_, names.data(), classes.data(), &type, &value)) return std::nullopt;
    if (value.addr == nullptr) return std::nullopt;
    // strnlen keeps the copy within value.size and stops at the stored terminator.
    return std::string(value.addr, strnlen(value.addr, value.size));
}

std::vector<std::pair<std::string, std::string>> ResourceDatabase::Entries() const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (database_ == nullptr) return entries;
    // A lambda without captures converts to the plain function pointer XrmEnumerateDatabase
    // expects, and the vector travels through closure.
    auto collect = [](XrmDatabase*, XrmBindingList bindings, XrmQuarkList quarks, XrmRepresentation*,
                      XrmValue* value, XPointer closure) -> Bool {
        try {
            std::string name;
            for (size_t i = 0; quarks[i] != NULLQUARK; ++i) {
                name += bindings[i] == XrmBindLoosely ? '*' : '.';
                name += XrmQuarkToString(quarks[i]);
            }
            std::string text;
            if (value->addr != nullptr) text.assign(value->addr, strnlen(value->addr, value->size));
            reinterpret_cast<std::vector<std::pair<std::string, std::string>>*>(closure)->emplace_back(
                std::move(name), std::move(text));
            // False lets the enumeration go on to the next entry.
            return False;
        } catch (...) {
            return True;  // no exception may cross the resource manager; the list stops short
        }
    };
    // An empty name and class prefix, together with XrmEnumAllLevels, visits every entry.
    XrmQuark empty = NULLQUARK;
    {
        auto lock = LockResourceManager();
        XrmEnumerateDatabase(database_, &empty, &empty, XrmEnumAllLevels, collect,
                             reinterpret_cast<XPointer>(&entries));
    }
    // Sorting by name, then value, gives an order that does not depend on the database's hash
    // table.
    std::sort(entries.begin(), entries.end());
    return entries;
}
