/*
 * Binds the fixed process rows to one ProcessResourceValues and reads them from a resource
 * database into it.
 */
#include "core/resources/ProcessResourceTable.h"

#include "core/resources/ResourceTables.h"

std::array<posResources, 7> MakeProcessResourceTable(ProcessResourceValues& values) {
    // The pointers must follow the order of ProcessResourceRows, because row i is bound to pointer
    // i.
    int32_t* const slots[7] = {&values.slotNumber,  &values.portNumber,  &values.deviceNumber,
                               &values.queueHandle, &values.readTimeout, &values.msgLimit,
                               &values.vdevTimeout};
    std::array<posResources, 7> table{};
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = ProcessResourceRows[i];
        table[i].numberAddress = slots[i];
    }
    return table;
}

int ReadProcessResources(const ResourceDatabase& database, const char* name, const char* resourceClass,
                         ProcessResourceValues& values) {
    // The table points into `values`, which outlives the load because both live within this call.
    const std::array<posResources, 7> table = MakeProcessResourceTable(values);
    return LoadResourceTable(database, name, resourceClass, table);
}
