/*
 * Maps device names and symbolic links through case-folded keys. Links store their target's key,
 * so resolving a user-mode name is two lookups: user name to link, link target to device. Both
 * maps share one mutex.
 */
#include "platform/nt/ObjectDirectory.h"

namespace nt::detail {

namespace {

constexpr std::u16string_view kDosDevices = u"\\DOSDEVICES\\";
constexpr std::u16string_view kGlobalRoot = u"\\??\\";
constexpr std::u16string_view kUserPrefix = u"\\\\.\\";

}  // namespace

std::u16string ObjectDirectory::key(std::u16string_view name) {
    std::u16string folded(name);
    // Only ASCII a to z fold; other characters are kept as they are.
    for (char16_t& c : folded) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return folded;
}

std::u16string ObjectDirectory::linkKey(std::u16string_view link) {
    std::u16string folded = key(link);
    if (folded.starts_with(kDosDevices))
        return std::u16string(kGlobalRoot) + folded.substr(kDosDevices.size());
    return folded;
}

bool ObjectDirectory::addDevice(std::u16string_view name, DeviceState* device) {
    std::lock_guard lock(mu_);
    // emplace never overwrites; a taken name returns false and keeps its device.
    return devices_.emplace(key(name), device).second;
}

void ObjectDirectory::removeDevice(DeviceState* device) {
    std::lock_guard lock(mu_);
    for (auto it = devices_.begin(); it != devices_.end();) {
        // One device may be registered under several names; every entry pointing to it goes.
        it = it->second == device ? devices_.erase(it) : std::next(it);
    }
}

bool ObjectDirectory::addLink(std::u16string_view link, std::u16string_view target) {
    std::lock_guard lock(mu_);
    // The target need not exist yet; resolving it later simply yields null.
    return links_.emplace(linkKey(link), key(target)).second;
}

bool ObjectDirectory::removeLink(std::u16string_view link) {
    std::lock_guard lock(mu_);
    return links_.erase(linkKey(link)) == 1;
}

DeviceState* ObjectDirectory::resolveUserName(std::u16string_view win32Name) const {
    if (!win32Name.starts_with(kUserPrefix)) return nullptr;
    const std::u16string link = std::u16string(kGlobalRoot) + key(win32Name.substr(kUserPrefix.size()));
    std::lock_guard lock(mu_);
    auto target = links_.find(link);
    if (target == links_.end()) return nullptr;
    auto device = devices_.find(target->second);
    return device == devices_.end() ? nullptr : device->second;
}

size_t ObjectDirectory::linkCount() const {
    std::lock_guard lock(mu_);
    return links_.size();
}

}  // namespace nt::detail
