/*
 * Keeps the process-wide map from view address to its mapping range and segment; remove takes the
 * entry out under the lock, then unmaps and releases with the lock dropped.
 */
#include "platform/shm/ViewTable.h"

#include <sys/mman.h>

#include "platform/base/WinError.h"

namespace plat {

ViewTable& ViewTable::instance() {
    static ViewTable* table =
        new ViewTable;  // never destroyed: views may be unmapped from static destructors
    return *table;
}

void ViewTable::add(void* view, void* base, size_t length, std::shared_ptr<NamedSegment> segment) {
    std::lock_guard guard(lock_);
    views_.insert_or_assign(view, View{base, length, std::move(segment)});
}

uint32_t ViewTable::remove(void* view) {
    View removed{};
    {
        std::lock_guard guard(lock_);
        auto it = views_.find(view);
        if (it == views_.end()) return ERROR_INVALID_ADDRESS;
        removed = std::move(it->second);
        views_.erase(it);
    }
    ::munmap(removed.base, removed.length);
    removed.segment->release();
    return ERROR_SUCCESS;
}

}  // namespace plat
