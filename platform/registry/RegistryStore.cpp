#include "platform/registry/RegistryStore.h"

#include <errno.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryLimits.h"

namespace plat {

namespace {

std::atomic<RegStoreFaultHook> gFaultHook{nullptr};

// A line of the file as a person can read it on a terminal, whatever bytes it holds, cut short when
// long.
std::string printable(std::string_view text) {
    constexpr size_t kShown = 120;
    return reg::quotedRegistryText(text.substr(0, kShown)) + (text.size() > kShown ? "..." : "");
}

}  // namespace

RegStoreFaultHook regSetStoreFaultHook(RegStoreFaultHook hook) {
    return gFaultHook.exchange(hook);
}

}  // namespace plat

namespace plat::reg {

void RegistryStore::reportFault(const StoreFile::Identity& identity, size_t line, std::string_view text,
                                bool refused) {
    if (faultSaid_ && identity == faultIdentity_) return;
    faultSaid_ = true;
    faultIdentity_ = identity;
    const std::string file = path().string();
    const char* consequence = "its settings are not read and the file is left as it is";
    if (refused) {
        std::fprintf(stderr, "%s: registry store %s: %s; %s\n", program_invocation_short_name, file.c_str(),
                     std::string(text).c_str(), consequence);
    } else {
        std::fprintf(stderr, "%s: registry store %s, line %zu: %s does not parse; %s\n",
                     program_invocation_short_name, file.c_str(), line, printable(text).c_str(), consequence);
    }
    if (RegStoreFaultHook hook = gFaultHook.load())
        hook(RegStoreFault{path(), static_cast<uint32_t>(line), text});
}

RegistryStore::RegistryStore(std::filesystem::path path) : file_(std::move(path)), roots_(makeEmptyRoots()) {}

uint32_t RegistryStore::refresh() {
    if (file_.isCurrent()) return ERROR_SUCCESS;
    StoreFile::Snapshot snapshot;
    if (uint32_t error = file_.read(snapshot)) {
        if (!snapshot.refused.empty()) reportFault(snapshot.identity, 0, snapshot.refused, true);
        return error;
    }
    RegRoots fresh = makeEmptyRoots();
    if (snapshot.identity.exists && snapshot.text.empty()) {
        // Not a first line that does not parse: a file with nothing in it, said as such.
        reportFault(snapshot.identity, 0, "is empty", true);
        return ERROR_REGISTRY_CORRUPT;
    }
    if (snapshot.identity.exists) {
        RegistryTextFault fault;
        if (uint32_t error = parseRegistryText(snapshot.text, fresh, &fault)) {
            reportFault(snapshot.identity, fault.line, fault.text, false);
            return error;
        }
    }
    // Merge rather than replace: keys that are still there keep their nodes, so handles to them stay
    // good, and handles to keys that are gone see them deleted.
    for (size_t i = 0; i < kRootCount; ++i) roots_[i]->takeContentOf(*fresh[i]);
    file_.adopt(std::move(snapshot));
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::read(const std::function<uint32_t(RegRoots&)>& op) {
    std::lock_guard guard(mutex_);
    forgetStoreFailure();
    if (uint32_t error = refresh()) return error;
    return op(roots_);
}

uint32_t RegistryStore::write(const std::function<uint32_t(RegRoots&, bool& changed)>& op) {
    std::lock_guard guard(mutex_);
    forgetStoreFailure();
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
