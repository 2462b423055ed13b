/*
 * Walks the table up to the end row with a null name. For an unknown number such as 0x99, it
 * formats "153    (0x00000099)".
 */
#include "keyboard/kbdmapper/DeviceTypeNames.h"

#include <cstdio>

namespace kbdmapper {

std::string deviceTypeName(uint32_t number) {
    for (const DeviceTypeName* row = DeviceTypeNames; row->name != nullptr; ++row) {
        if (row->number == number) return row->name;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%-6d (0x%08X)", static_cast<int>(number), number);
    return text;
}

}  // namespace kbdmapper
