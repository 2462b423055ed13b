/*
 * Keeps a private copy of the static adapter and device tables so that their loaded flags can
 * change at run time. Lookups scan the rows in order under one mutex, and rows are handed out by
 * value. Loading a row's libraries calls LoadPluginLibrary and sets the row's flag inside the same
 * locked section, so two threads asking for one row never both load it.
 */
#include "core/slots/PluginTables.h"

#include <algorithm>

#include "core/channel/PluginLibraries.h"

PluginTables& PluginTables::instance() {
    // Never destroyed: slot threads may still look up rows while static objects go.
    static PluginTables* tables = new PluginTables;
    return *tables;
}

PluginTables::PluginTables() {
    // The member arrays are sized from these same tables, so each copy fills its array exactly.
    std::copy(std::begin(AdapterTable), std::end(AdapterTable), adapters_);
    std::copy(std::begin(DeviceTable), std::end(DeviceTable), devices_);
}

int PluginTables::FindAdapterRow(uint16_t adapterKey) {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < std::size(adapters_); ++i) {
        // The first match wins, so a later row with the same key is never returned.
        if (adapters_[i].adapterKey == adapterKey) return static_cast<int>(i);
    }
    return -1;
}

int PluginTables::FindDeviceRow(uint8_t address, int requestedClass) {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < std::size(devices_); ++i) {
        if (devices_[i].address == address && devices_[i].requestedClass == requestedClass)
            return static_cast<int>(i);
    }
    return -1;
}

AdapterTableRow PluginTables::AdapterRow(int index) {
    std::lock_guard guard(lock_);
    return adapters_[index];
}

DeviceTableRow PluginTables::DeviceRow(int index) {
    std::lock_guard guard(lock_);
    return devices_[index];
}

int PluginTables::LoadAdapterLibrary(int index) {
    std::lock_guard guard(lock_);
    AdapterTableRow& row = adapters_[index];
    // The flag is checked and set under one lock. A second caller arriving while a load is in
    // progress waits, then finds the flag at 1.
    if (row.loaded == 1) return 0;
    const int rc = LoadPluginLibrary(row.library);
    if (rc == 0) row.loaded = 1;
    return rc;
}

int PluginTables::LoadDeviceLibraries(int index, bool& newlyLoaded) {
    newlyLoaded = false;
    std::lock_guard guard(lock_);
    DeviceTableRow& row = devices_[index];
    if (row.loaded == 1) return 0;
    // When the first library fails, the flag stays 0 and the second library is not tried.
    if (const int rc = LoadPluginLibrary(row.library1); rc != 0) return rc;
    row.loaded = 1;
    newlyLoaded = true;
    // The second library only adds to the first (its virtual devices); the row stands without it.
    if (row.library2[0] != '\0') LoadPluginLibrary(row.library2);
    return 0;
}
