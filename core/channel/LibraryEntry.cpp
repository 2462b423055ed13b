#include "core/channel/LibraryEntry.h"

#include <atomic>

#include "core/channel/ChannelTable.h"
#include "core/channel/PluginLibraries.h"
#include "core/os/caFunctions.h"
#include "core/os/chQueryPlatform.h"

namespace {

std::atomic<int> gAttaches{0};

// Loading the library attaches it; unloading it, or the end of the process, detaches it.
struct LibraryAttachment {
    LibraryAttachment() { chLibraryAttach(); }
    ~LibraryAttachment() { chLibraryDetach(); }
    LibraryAttachment(const LibraryAttachment&) = delete;
    LibraryAttachment& operator=(const LibraryAttachment&) = delete;
};

const LibraryAttachment gAttachment;

}  // namespace

void chLibraryAttach() {
    if (gAttaches.fetch_add(1) != 0) return;
    // The platform code is computed now and kept for the life of the process.
    if (chQueryPlatform() == kPlatformWindowsNT) ChannelTable::instance().reset();
}

void chLibraryDetach() {
    if (gAttaches.fetch_sub(1) == 1 && chQueryPlatform() == kPlatformWindowsNT) {
        for (const ChannelEntry& entry : ChannelTable::instance().releaseAll()) {
            if (entry.dataEvent) caEventSemDestroy(entry.dataEvent);
            if (entry.queryEvent) caEventSemDestroy(entry.queryEvent);
            plat::closeHandle(entry.device);
        }
    }
    UnloadAllPluginLibraries();
}

int chLibraryAttachCount() {
    return gAttaches.load();
}
