/*
 * Maps names, compared without case, to nodes that hold a backend and a record of each file open
 * on them, all under one lock. An open first enters its record under the lock so that sharing is
 * decided against every other opener. It then calls the backend outside the lock and afterwards
 * links the new file object to its record. Removing a name marks the node unregistered and
 * disconnects its linked files outside the lock. An open that was still in the backend finds the
 * mark and disconnects its own file. Closing a file releases its record.
 */
#include "platform/device/DeviceNamespace.h"

#include <algorithm>
#include <cctype>

#include "platform/device/Device.h"
#include "platform/device/DeviceFileObject.h"

namespace plat {

DeviceNamespace& DeviceNamespace::instance() {
    // Never destroyed: the handles of device files may be closed from static destructors.
    static DeviceNamespace* registry = new DeviceNamespace;
    return *registry;
}

// Each byte is upper-cased, so "kbd" and "KBD" fall on one map entry; bytes go to toupper as
// unsigned char so values above 127 never reach it as negative numbers.
std::string DeviceNamespace::key(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Example: an existing opener holds GENERIC_READ with FILE_SHARE_READ; a new open asking
// GENERIC_READ | GENERIC_WRITE fails on the second test, because the existing file does not share
// writing.
bool DeviceNamespace::conflicts(const DeviceNode::Opener& open, uint32_t access, uint32_t share) {
    auto reads = [](uint32_t a) { return (a & GENERIC_READ) != 0; };
    auto writes = [](uint32_t a) { return (a & GENERIC_WRITE) != 0; };
    // A file opened without access rights (a query-only open) takes no part in sharing; otherwise each
    // side must share what the other uses.
    if (!(access & (GENERIC_READ | GENERIC_WRITE)) || !(open.access & (GENERIC_READ | GENERIC_WRITE)))
        return false;
    return (reads(access) && !(open.share & FILE_SHARE_READ)) ||
           (writes(access) && !(open.share & FILE_SHARE_WRITE)) ||
           (reads(open.access) && !(share & FILE_SHARE_READ)) ||
           (writes(open.access) && !(share & FILE_SHARE_WRITE));
}

uint32_t DeviceNamespace::add(std::string_view name, std::shared_ptr<DeviceBackend> backend) {
    if (!backend) return ERROR_INVALID_PARAMETER;
    // The three-character view includes the NUL byte explicitly, which a plain literal would stop
    // at.
    if (name.empty() || name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos)
        return ERROR_INVALID_NAME;
    auto node = std::make_shared<DeviceNode>();
    node->name = std::string(name);
    node->backend = std::move(backend);
    std::lock_guard guard(lock_);
    // A name differing only in case from a registered one is refused, and the first backend stays.
    if (!nodes_.emplace(key(name), std::move(node)).second) return ERROR_ALREADY_EXISTS;
    return ERROR_SUCCESS;
}

uint32_t DeviceNamespace::remove(std::string_view name) {
    std::vector<std::shared_ptr<DeviceFileObject>> files;
    std::shared_ptr<DeviceNode> node;
    {
        std::lock_guard guard(lock_);
        auto it = nodes_.find(key(name));
        if (it == nodes_.end()) return ERROR_FILE_NOT_FOUND;
        node = std::move(it->second);
        nodes_.erase(it);
        // An open still inside the backend sees this flag once it retakes the lock; its opener has
        // no file yet, so the loop below skips it.
        node->registered = false;
        for (auto& opener : node->openers) {
            if (auto file = opener.file.lock()) files.push_back(std::move(file));
        }
    }
    // Outside the lock: the backend's close may take its own time.
    for (auto& file : files) file->disconnect();
    return ERROR_SUCCESS;
}

uint32_t DeviceNamespace::open(std::string_view name, uint32_t access, uint32_t share, bool overlapped,
                               Handle& out) {
    out = kNullHandle;
    std::shared_ptr<DeviceNode> node;
    uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        auto it = nodes_.find(key(name));
        if (it == nodes_.end()) return ERROR_FILE_NOT_FOUND;
        node = it->second;
        for (const auto& open : node->openers) {
            if (conflicts(open, access, share)) return ERROR_SHARING_VIOLATION;
        }
        // The opener is entered before the backend runs, so two opens racing in the backend still
        // see each other's access and sharing.
        id = nextOpenerId_++;
        node->openers.push_back({id, access, share, {}});
    }

    std::unique_ptr<DeviceFile> file;
    uint32_t error = node->backend->open({node->name, access, share, overlapped}, file);
    // A backend that reports success without a file counts as a failed open, so no object is built
    // around a null file.
    if (!error && !file) error = ERROR_GEN_FAILURE;
    if (error) {
        // The failed open must not keep blocking later opens through its sharing record.
        release(*node, id);
        return error;
    }

    auto object = std::make_shared<DeviceFileObject>(node, id, std::move(file), overlapped);
    bool stillRegistered = false;
    {
        std::lock_guard guard(lock_);
        stillRegistered = node->registered;
        for (auto& open : node->openers) {
            if (open.id == id) open.file = object;
        }
    }
    // The backend went away while it opened this file: the file is born disconnected.
    if (!stillRegistered) object->disconnect();

    out = insertHandle(object);
    if (out == kNullHandle) {
        // onClose closes the backend's file and releases the opener, so a full handle table leaves
        // no sharing record behind.
        object->onClose();
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    return ERROR_SUCCESS;
}

void DeviceNamespace::release(DeviceNode& node, uint64_t openerId) {
    std::lock_guard guard(lock_);
    std::erase_if(node.openers, [openerId](const DeviceNode::Opener& open) { return open.id == openerId; });
}

uint32_t registerDeviceBackend(std::string_view name, std::shared_ptr<DeviceBackend> backend) {
    return DeviceNamespace::instance().add(name, std::move(backend));
}

uint32_t unregisterDeviceBackend(std::string_view name) {
    return DeviceNamespace::instance().remove(name);
}

}  // namespace plat
