/*
 * Implements the registry calls on top of RegistryStore. Each call first turns its handle into a
 * KeyRef, which is a store plus either a node or a root index. It then runs a lambda inside the
 * store's read or write callback. There the node is resolved and a deleted one is refused with
 * ERROR_KEY_DELETED. Root handles are bound again at every call to whichever store regStorePath
 * names, while opened keys keep the store they were opened in. Write lambdas set `changed` only
 * when the tree really differs. Stores are cached per normalized absolute path, in one
 * process-wide table under one mutex.
 */
#include "platform/registry/Registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/InstallRoot.h"
#include "platform/base/WinError.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryLimits.h"
#include "platform/registry/RegistryStore.h"

namespace plat {

using reg::RegistryKey;
using reg::RegistryStore;
using reg::RegKeyNode;
using reg::RegRoots;
using reg::RegValue;

namespace {

// ---- stores ----

struct Stores {
    std::mutex lock;
    // Set by regSetStorePath; when empty, regStorePath falls back to the environment and the
    // install root.
    std::filesystem::path override;
    // Keyed by the absolute, lexically normalized path, so different spellings of the same file
    // share one store.
    std::map<std::string, std::shared_ptr<RegistryStore>> byPath;
};

Stores& stores() {
    static Stores* s = new Stores;  // never destroyed: keys may be used from static destructors
    return *s;
}

std::shared_ptr<RegistryStore> currentStore() {
    std::error_code ec;
    // The error_code overload keeps a failing absolute() from throwing.
    std::filesystem::path path = std::filesystem::absolute(regStorePath(), ec).lexically_normal();
    Stores& s = stores();
    std::lock_guard guard(s.lock);
    // operator[] creates a null entry for a path not seen before; it is filled in just below.
    std::shared_ptr<RegistryStore>& store = s.byPath[path.string()];
    if (!store) {
        store = std::make_shared<RegistryStore>(path);
        // A store that is no longer the current one and has no open key is of no more use; let its
        // descriptors go. (Going back to it later reads its file again.)
        std::erase_if(s.byPath, [&](const auto& entry) {
            // A use_count of 1 means only this map holds the store, and no KeyRef or open key
            // does. The new store is spared although its count is also 1.
            return entry.second.use_count() == 1 && entry.second != store;
        });
    }
    return store;
}

// ---- keys and paths ----

// The key a handle stands for: a root key of the current store, or an opened key of its own store.
struct KeyRef {
    std::shared_ptr<RegistryStore> store;
    std::shared_ptr<RegKeyNode> node;  // null for a root key
    // An index counted from HKEY_CLASSES_ROOT; it is used only when node is null.
    size_t root = 0;

    std::shared_ptr<RegKeyNode> resolve(const RegRoots& roots) const { return node ? node : roots[root]; }
};

uint32_t keyRef(Handle key, KeyRef& out) {
    // Root handles are consecutive values from HKEY_CLASSES_ROOT, so HKEY_LOCAL_MACHINE
    // (0x80000002) gives root 2.
    if (key >= HKEY_CLASSES_ROOT && key < HKEY_CLASSES_ROOT + reg::kRootCount) {
        out.store = currentStore();
        out.root = key - HKEY_CLASSES_ROOT;
        return ERROR_SUCCESS;
    }
    // Any other handle must be a RegistryKey in the handle table; other handle kinds give
    // ERROR_INVALID_HANDLE.
    auto opened = lookupHandleAs<RegistryKey>(key);
    if (!opened) return ERROR_INVALID_HANDLE;
    out.store = opened->store();
    out.node = opened->node();
    return ERROR_SUCCESS;
}

bool isRootHandle(Handle key) {
    return key >= HKEY_CLASSES_ROOT && key < HKEY_CLASSES_ROOT + reg::kRootCount;
}

// The parts are views into path, so path must outlive them. "Software\Vesk" gives
// {"Software","Vesk"}. A leading, trailing or doubled '\' yields an empty part and is refused. The
// depth test comes after the push, so exactly kMaxKeyDepth parts are still accepted.
uint32_t splitPath(std::string_view path, std::vector<std::string_view>& parts) {
    parts.clear();
    if (path.empty()) return ERROR_SUCCESS;
    for (;;) {
        size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        if (part.empty() || part.size() > reg::kMaxKeyNameLength || part.find('\0') != std::string_view::npos)
            return ERROR_INVALID_PARAMETER;
        parts.push_back(part);
        if (parts.size() > reg::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        if (sep == std::string_view::npos) return ERROR_SUCCESS;
        path.remove_prefix(sep + 1);
    }
}

std::shared_ptr<RegKeyNode> walk(std::shared_ptr<RegKeyNode> node,
                                 const std::vector<std::string_view>& parts) {
    for (std::string_view part : parts) {
        // A missing component makes every later child() lookup impossible, so the walk ends with
        // null.
        if (!node) break;
        node = node->child(part);
    }
    return node;
}

uint32_t checkValueName(std::string_view name) {
    if (name.size() > reg::kMaxValueNameLength || name.find('\0') != std::string_view::npos)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

uint32_t openHandle(const KeyRef& ref, std::shared_ptr<RegKeyNode> node, Handle& out) {
    // The new key handle keeps shared_ptrs to both the store and the node, so a handle still
    // outlives a deletion or a reload. A zero handle from insertHandle is reported as
    // ERROR_NOT_ENOUGH_MEMORY.
    out = insertHandle(std::make_shared<RegistryKey>(ref.store, std::move(node)));
    return out ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// Reads under the store lock with the handle's key, which must still exist.
template <class Op>
uint32_t readKey(Handle key, Op&& op) {
    KeyRef ref;
    if (uint32_t error = keyRef(key, ref)) return error;
    // When the node has been deleted, op is never called.
    return ref.store->read([&](RegRoots& roots) -> uint32_t {
        std::shared_ptr<RegKeyNode> node = ref.resolve(roots);
        if (node->deleted) return ERROR_KEY_DELETED;
        return op(*node);
    });
}

template <class Op>
uint32_t writeKey(Handle key, Op&& op) {
    KeyRef ref;
    if (uint32_t error = keyRef(key, ref)) return error;
    return ref.store->write([&](RegRoots& roots, bool& changed) -> uint32_t {
        std::shared_ptr<RegKeyNode> node = ref.resolve(roots);
        if (node->deleted) return ERROR_KEY_DELETED;
        return op(node, changed);
    });
}

uint32_t copyName(const std::string& found, char* name, uint32_t& size) {
    // For the found name "Abc", a size of 3 gives ERROR_MORE_DATA with size set to 4. A size of 4
    // copies "Abc" plus the zero and sets size to 3.
    if (!name || size < found.size() + 1) {
        size = static_cast<uint32_t>(found.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, found.data(), found.size());
    name[found.size()] = '\0';
    size = static_cast<uint32_t>(found.size());
    return ERROR_SUCCESS;
}

}  // namespace

// ---- keys ----

uint32_t regCreateKey(Handle parent, std::string_view subKey, Handle& out, bool* created) {
    // Reset first, so that every failure path leaves out at 0 and *created at false.
    out = kNullHandle;
    if (created) *created = false;
    std::vector<std::string_view> parts;
    if (uint32_t error = splitPath(subKey, parts)) return error;
    KeyRef ref;
    if (uint32_t error = keyRef(parent, ref)) return error;
    std::shared_ptr<RegKeyNode> target;
    bool made = false;
    uint32_t error = ref.store->write([&](RegRoots& roots, bool& changed) -> uint32_t {
        std::shared_ptr<RegKeyNode> node = ref.resolve(roots);
        if (node->deleted) return ERROR_KEY_DELETED;
        // The depth is counted from the real root. A key at depth d can take at most kMaxKeyDepth
        // - d further components.
        if (node->depth() + parts.size() > reg::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        for (std::string_view part : parts) {
            std::shared_ptr<RegKeyNode> next = node->child(part);
            if (!next) {
                // This is reached only when child() found no key of that name, which meets
                // addChild's precondition.
                next = node->addChild(part);
                changed = true;
            }
            node = std::move(next);
        }
        // Once one key on the way is made, all below it are, the last one too.
        made = changed;
        target = std::move(node);
        return ERROR_SUCCESS;
    });
    if (error) return error;
    if (created) *created = made;
    // The handle is made after write has returned, so outside the store's callback.
    return openHandle(ref, std::move(target), out);
}

uint32_t regOpenKey(Handle parent, std::string_view subKey, Handle& out) {
    out = kNullHandle;
    std::vector<std::string_view> parts;
    if (uint32_t error = splitPath(subKey, parts)) return error;
    KeyRef ref;
    if (uint32_t error = keyRef(parent, ref)) return error;
    std::shared_ptr<RegKeyNode> target;
    uint32_t error = ref.store->read([&](RegRoots& roots) -> uint32_t {
        std::shared_ptr<RegKeyNode> node = ref.resolve(roots);
        if (node->deleted) return ERROR_KEY_DELETED;
        target = walk(node, parts);
        return target ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (error) return error;
    return openHandle(ref, std::move(target), out);
}

uint32_t regCloseKey(Handle key) {
    // Root handles are not in the handle table, so they are neither looked up nor closed.
    if (isRootHandle(key)) return ERROR_SUCCESS;
    if (!lookupHandleAs<RegistryKey>(key)) return ERROR_INVALID_HANDLE;
    return closeHandle(key);
}

uint32_t regDeleteKey(Handle parent, std::string_view subKey) {
    std::vector<std::string_view> parts;
    if (uint32_t error = splitPath(subKey, parts)) return error;
    return writeKey(parent, [&](const std::shared_ptr<RegKeyNode>& node, bool& changed) -> uint32_t {
        std::shared_ptr<RegKeyNode> target = walk(node, parts);
        if (!target) return ERROR_FILE_NOT_FOUND;
        // A null parent marks a root key, or the target itself when subKey is empty and the handle
        // is a root.
        if (!target->parent || !target->children.empty()) return ERROR_ACCESS_DENIED;
        // A copy of the name is passed, not a view into the node that is being unlinked.
        std::string name = target->name;
        target->parent->removeChild(name);
        changed = true;
        return ERROR_SUCCESS;
    });
}

uint32_t regDeleteTree(Handle parent, std::string_view subKey) {
    std::vector<std::string_view> parts;
    if (uint32_t error = splitPath(subKey, parts)) return error;
    return writeKey(parent, [&](const std::shared_ptr<RegKeyNode>& node, bool& changed) -> uint32_t {
        if (parts.empty()) {
            // An already empty key reports no change.
            changed = !node->children.empty() || !node->values.empty();
            node->clear();
            return ERROR_SUCCESS;
        }
        std::shared_ptr<RegKeyNode> target = walk(node, parts);
        if (!target) return ERROR_FILE_NOT_FOUND;
        std::string name = target->name;
        // With at least one component, walk returns a child, so its parent is non-null.
        target->parent->removeChild(name);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// ---- values ----

uint32_t regSetValue(Handle key, std::string_view valueName, uint32_t type, std::span<const uint8_t> data) {
    if (uint32_t error = checkValueName(valueName)) return error;
    if (data.size() > reg::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    return writeKey(key, [&](const std::shared_ptr<RegKeyNode>& node, bool& changed) -> uint32_t {
        RegValue* v = node->value(valueName);
        if (!v) {
            node->values.push_back(RegValue{std::string(valueName), type, {}});
            // The pointer is taken after push_back, since growing the vector can move its
            // elements.
            v = &node->values.back();
        } else if (v->type == type && std::equal(v->data.begin(), v->data.end(), data.begin(), data.end())) {
            return ERROR_SUCCESS;
        }
        v->type = type;
        v->data.assign(data.begin(), data.end());
        changed = true;
        return ERROR_SUCCESS;
    });
}

uint32_t regSetString(Handle key, std::string_view valueName, std::string_view text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    // The terminating zero counts in the stored size: "ab" is stored as 3 bytes.
    data.push_back(0);
    return regSetValue(key, valueName, REG_SZ, data);
}

uint32_t regSetDword(Handle key, std::string_view valueName, uint32_t value) {
    // Little end first: 0x11223344 is stored as 44 33 22 11.
    const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return regSetValue(key, valueName, REG_DWORD, data);
}

uint32_t regQueryValue(Handle key, std::string_view valueName, uint32_t* type, void* data, uint32_t& size) {
    return readKey(key, [&](const RegKeyNode& node) -> uint32_t {
        const RegValue* v = node.value(valueName);
        if (!v) return ERROR_FILE_NOT_FOUND;
        if (type) *type = v->type;
        const auto needed = static_cast<uint32_t>(v->data.size());
        // The caller's room is saved before size is overwritten. With a room of 2 and a 4-byte
        // value, the call returns ERROR_MORE_DATA and size 4.
        const uint32_t room = size;
        size = needed;
        if (!data) return ERROR_SUCCESS;
        if (room < needed) return ERROR_MORE_DATA;
        if (needed) std::memcpy(data, v->data.data(), needed);
        return ERROR_SUCCESS;
    });
}

uint32_t regQueryString(Handle key, std::string_view valueName, std::string& out) {
    return readKey(key, [&](const RegKeyNode& node) -> uint32_t {
        const RegValue* v = node.value(valueName);
        if (!v) return ERROR_FILE_NOT_FOUND;
        if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
        // Stops at the first zero byte; data without any zero is taken whole.
        auto end = std::find(v->data.begin(), v->data.end(), 0);
        out.assign(v->data.begin(), end);
        return ERROR_SUCCESS;
    });
}

uint32_t regQueryDword(Handle key, std::string_view valueName, uint32_t& out) {
    return readKey(key, [&](const RegKeyNode& node) -> uint32_t {
        const RegValue* v = node.value(valueName);
        if (!v) return ERROR_FILE_NOT_FOUND;
        if (v->type != REG_DWORD || v->data.size() != 4) return ERROR_INVALID_DATA;
        // Reassembles the little-end-first bytes that regSetDword wrote.
        out = static_cast<uint32_t>(v->data[0]) | static_cast<uint32_t>(v->data[1]) << 8 |
              static_cast<uint32_t>(v->data[2]) << 16 | static_cast<uint32_t>(v->data[3]) << 24;
        return ERROR_SUCCESS;
    });
}

uint32_t regDeleteValue(Handle key, std::string_view valueName) {
    return writeKey(key, [&](const std::shared_ptr<RegKeyNode>& node, bool& changed) -> uint32_t {
        // A missing value leaves changed false, so it is reported as ERROR_FILE_NOT_FOUND.
        changed = node->removeValue(valueName);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

// ---- enumeration ----

uint32_t regEnumKey(Handle key, uint32_t index, std::string& name) {
    return readKey(key, [&](const RegKeyNode& node) -> uint32_t {
        if (index >= node.children.size()) return ERROR_NO_MORE_ITEMS;
        // std::next steps through the map entry by entry, in folded-name order; the name returned
        // keeps its original case.
        name = std::next(node.children.begin(), index)->second->name;
        return ERROR_SUCCESS;
    });
}

uint32_t regEnumKey(Handle key, uint32_t index, char* name, uint32_t& size) {
    std::string found;
    if (uint32_t error = regEnumKey(key, index, found)) return error;
    return copyName(found, name, size);
}

uint32_t regEnumValue(Handle key, uint32_t index, std::string& name, uint32_t* type,
                      std::vector<uint8_t>* data) {
    return readKey(key, [&](const RegKeyNode& node) -> uint32_t {
        if (index >= node.values.size()) return ERROR_NO_MORE_ITEMS;
        const RegValue& v = node.values[index];
        name = v.name;
        if (type) *type = v.type;
        if (data) *data = v.data;
        return ERROR_SUCCESS;
    });
}

uint32_t regEnumValue(Handle key, uint32_t index, char* name, uint32_t& nameSize, uint32_t* type, void* data,
                      uint32_t* dataSize) {
    // Checked before anything is read, since the data size has nowhere to go without dataSize.
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    std::string foundName;
    uint32_t foundType = 0;
    std::vector<uint8_t> foundData;
    if (uint32_t error = regEnumValue(key, index, foundName, &foundType, &foundData)) return error;
    // A name that does not fit returns here, before *type or any data is written.
    if (uint32_t error = copyName(foundName, name, nameSize)) return error;
    if (type) *type = foundType;
    // Without dataSize, neither the data nor its size is reported.
    if (!dataSize) return ERROR_SUCCESS;
    const auto needed = static_cast<uint32_t>(foundData.size());
    const uint32_t room = *dataSize;
    *dataSize = needed;
    if (!data) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    if (needed) std::memcpy(data, foundData.data(), needed);
    return ERROR_SUCCESS;
}

uint32_t regQueryInfoKey(Handle key, RegKeyInfo& info) {
    return readKey(key, [&](const RegKeyNode& node) -> uint32_t {
        // Reset first, so the maxima start from 0 and not from the caller's old contents.
        info = RegKeyInfo();
        info.subKeys = static_cast<uint32_t>(node.children.size());
        for (const auto& [folded, child] : node.children)
            info.maxSubKeyLength = std::max(info.maxSubKeyLength, static_cast<uint32_t>(child->name.size()));
        info.values = static_cast<uint32_t>(node.values.size());
        for (const RegValue& v : node.values) {
            info.maxValueNameLength = std::max(info.maxValueNameLength, static_cast<uint32_t>(v.name.size()));
            info.maxValueLength = std::max(info.maxValueLength, static_cast<uint32_t>(v.data.size()));
        }
        return ERROR_SUCCESS;
    });
}

// ---- the store ----

std::string regErrorText() {
    return reg::lastStoreFailure();
}

std::filesystem::path regStorePath() {
    {
        Stores& s = stores();
        std::lock_guard guard(s.lock);
        // The override is read under the lock. The lock is released before the environment and the
        // install root are consulted.
        if (!s.override.empty()) return s.override;
    }
    const char* fromEnvironment = std::getenv("VESK_REGISTRY");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    if (installRootSet()) return installRoot() / "registry.dat";
    return regLibraryRoot() / "registry.dat";
}

std::filesystem::path regLibraryRoot() {
    // The platform library's own file, as it was loaded (symbolic links kept: a tree of links to
    // another tree's libraries is a tree of its own).
    Dl_info info{};
    // dladdr on one of the library's own functions gives the file the library was loaded from.
    if (dladdr(reinterpret_cast<const void*>(&regLibraryRoot), &info) != 0 && info.dli_fname != nullptr) {
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::absolute(info.dli_fname, ec).lexically_normal();
        // For <root>/dll/<library>, this returns <root>.
        if (!ec && self.parent_path().filename() == "dll") return self.parent_path().parent_path();
    }
    return installRoot();
}

void regSetStorePath(const std::filesystem::path& path) {
    Stores& s = stores();
    std::lock_guard guard(s.lock);
    // An empty path clears the override, because regStorePath uses it only when it is non-empty.
    s.override = path;
}

}  // namespace plat
