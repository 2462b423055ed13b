#include "platform/registry/RegistryStore.h"

#include "platform/base/WinError.h"
#include "platform/registry/RegistryLimits.h"

namespace plat::reg {

RegistryStore::RegistryStore(std::filesystem::path path) : file_(std::move(path)), roots_(makeEmptyRoots()) {}

uint32_t RegistryStore::refresh() {
    if (file_.isCurrent()) return ERROR_SUCCESS;
    StoreFile::Snapshot snapshot;
    if (uint32_t error = file_.read(snapshot)) return error;
    RegRoots fresh = makeEmptyRoots();
    if (snapshot.identity.exists) {
        if (uint32_t error = parseRegistryText(snapshot.text, fresh)) return error;
    }
    // Merge rather than replace: keys that are still there keep their nodes, so handles to them stay
    // good, and handles to keys that are gone see them deleted.
    for (size_t i = 0; i < kRootCount; ++i) roots_[i]->takeContentOf(*fresh[i]);
    file_.adopt(std::move(snapshot));
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::read(const std::function<uint32_t(RegRoots&)>& op) {
    std::lock_guard guard(mutex_);
    StoreFile::Lock lock = file_.lockShared();
    if (uint32_t error = refresh()) return error;
    return op(roots_);
}

uint32_t RegistryStore::write(const std::function<uint32_t(RegRoots&, bool& changed)>& op) {
    std::lock_guard guard(mutex_);
    StoreFile::Lock lock;
    if (uint32_t error = file_.lockExclusive(lock)) return error;
    if (uint32_t error = refresh()) return error;
    bool changed = false;
    if (uint32_t error = op(roots_, changed)) return error;
    if (!changed) return ERROR_SUCCESS;
    std::string text = formatRegistryText(roots_);
    uint32_t error = text.size() > kMaxStoreBytes ? ERROR_NOT_ENOUGH_MEMORY : file_.replace(text);
    if (error) {
        file_.forget();
        refresh();
    }
    return error;
}

}  // namespace plat::reg
