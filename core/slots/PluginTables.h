// The process's one copy of the adapter and device tables, whose rows carry the loaded flags of their
// libraries. Slots of several threads look up rows and load libraries at once, so every access goes
// through the table lock. A row's flag moves from 0 to 1 once and never back; a library that does not
// load leaves it at 0 and the next request tries again.
//
// The lock is a leaf: nothing is called under it but LoadPluginLibrary, whose libraries only register
// classes while they load.
#pragma once

#include <cstdint>
#include <iterator>
#include <mutex>

#include "core/slots/AdapterTable.h"
#include "core/slots/DeviceTable.h"

class PluginTables {
  public:
    static PluginTables& instance();

    // The index of the adapter key's row, or -1.
    int FindAdapterRow(uint16_t adapterKey);
    // The index of the first row of the address and requested class, or -1.
    int FindDeviceRow(uint8_t address, int requestedClass);
    // A copy of the row as it stands now (the index must be valid).
    AdapterTableRow AdapterRow(int index);
    DeviceTableRow DeviceRow(int index);

    // Loads the adapter row's library unless the row is loaded: 0 when it is loaded (now or before),
    // else LoadPluginLibrary's failure (305 or 301).
    int LoadAdapterLibrary(int index);
    // Loads the device row's first library unless the row is loaded, then its second (whose failure is
    // ignored): 0 when the row is loaded, else the first library's failure. `newlyLoaded` tells whether
    // this call loaded the row.
    int LoadDeviceLibraries(int index, bool& newlyLoaded);

  private:
    PluginTables();

    std::mutex lock_;
    AdapterTableRow adapters_[std::size(AdapterTable)];
    DeviceTableRow devices_[std::size(DeviceTable)];
};
