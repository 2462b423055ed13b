/*
 * Collects this namespace's names from the shared-memory directory, then asks
 * NamedSegment::removeIfStale about each one and counts those it removed.
 */
#include "platform/shm/StaleObjects.h"

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/base/ObjectName.h"
#include "platform/shm/NamedSegment.h"

namespace plat {

size_t removeStaleObjects() {
    const std::string prefix = objectKeyPrefix();
    std::vector<std::string> keys;
    if (DIR* dir = ::opendir(kSharedMemoryDirectory)) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string key = std::string("/") + entry->d_name;
            // A name equal to the prefix alone is skipped; readdir gives bare names, so a slash is
            // put in front to match the key form.
            if (key.size() > prefix.size() && key.starts_with(prefix)) keys.push_back(std::move(key));
        }
        ::closedir(dir);
    }
    size_t removed = 0;
    for (const std::string& key : keys) {
        if (NamedSegment::removeIfStale(key)) ++removed;
    }
    return removed;
}

}  // namespace plat
