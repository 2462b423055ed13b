/*
 * Finds a code's name in a table that ends with a null name.
 */
#include "loaders/common/CodeNames.h"

#include <cstdio>

namespace loaders {

const char* LookupCodeName(const CodeName* table, int32_t code) {
    // A null table is taken as empty.
    for (const CodeName* row = table; row != nullptr && row->name != nullptr; ++row) {
        if (row->code == code) return row->name;
    }
    // Each thread has its own buffer, and its next unknown code overwrites it.
    thread_local char unknown[32];
    std::snprintf(unknown, sizeof unknown, "%-6ld (0x%08lX)", static_cast<long>(code),
                  static_cast<unsigned long>(static_cast<uint32_t>(code)));
    return unknown;
}

}  // namespace loaders
