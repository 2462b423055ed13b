#include "core/channel/PluginLibraries.h"

#include <array>
#include <mutex>
#include <string>

#include "core/channel/chChannelTables.h"
#include "core/requests/PosStatus.h"
#include "platform/base/PathMap.h"
#include "platform/process/Library.h"

namespace {

struct PluginRow {
    plat::Handle module = plat::kNullHandle;  // null: the row is free
    std::string name;
};

struct PluginTable {
    // Slot threads of several slots load at once: finding a name and taking a row happen under it.
    std::mutex lock;
    std::array<PluginRow, kPluginLibraryCount> rows;
};

PluginTable& table() {
    // Never destroyed: the library's detach step runs from a static destructor and still needs it.
    static PluginTable* t = new PluginTable;
    return *t;
}

}  // namespace

int LoadPluginLibrary(const char* name) {
    if (!name) return POSERR_SYS_OS_ERROR;
    PluginTable& t = table();
    std::lock_guard guard(t.lock);
    PluginRow* freeRow = nullptr;
    for (PluginRow& row : t.rows) {
        if (row.module != plat::kNullHandle && row.name == name) return POS_SUCCESS;
        if (row.module == plat::kNullHandle && !freeRow) freeRow = &row;
    }
    if (!freeRow) return POSERR_SYS_MEMORY_ALLOCATION;
    const auto path = plat::libraryPath(name);
    if (path.empty()) return POSERR_SYS_OS_ERROR;
    plat::Handle module = plat::kNullHandle;
    if (plat::loadLibrary(path, module) != 0) return POSERR_SYS_OS_ERROR;
    freeRow->module = module;
    freeRow->name = name;
    return POS_SUCCESS;
}

void UnloadAllPluginLibraries() {
    PluginTable& t = table();
    std::lock_guard guard(t.lock);
    for (PluginRow& row : t.rows) {
        if (row.module == plat::kNullHandle) continue;
        plat::freeLibrary(row.module);
        row = {};
    }
}

size_t PluginLibraryCount() {
    PluginTable& t = table();
    std::lock_guard guard(t.lock);
    size_t n = 0;
    for (const PluginRow& row : t.rows) n += row.module != plat::kNullHandle;
    return n;
}
