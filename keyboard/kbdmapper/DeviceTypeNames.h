// The names kbdmapper gives the devices the server reports online, by device number. Searched from the
// start, so that the first of two rows with the same number wins (0x10 is CHECKOUT_KEYBOARD_A, never
// JAPANESE_KEYBOARD; 0x34 is PRINTER_3; 0x40 is MSR_1_TRACK_A). The row {0, none} ends the table.
#pragma once

#include <cstdint>
#include <string>

namespace kbdmapper {

struct DeviceTypeName {
    uint32_t number;
    const char* name;
};

inline constexpr DeviceTypeName DeviceTypeNames[] = {
    {0x84, "ALARM"},
    {0x20, "ALPHANUMERIC_DISPLAY_A"},
    {0x21, "ALPHANUMERIC_DISPLAY_B"},
    {0x24, "ANOP_DISPLAY_A"},
    {0x25, "ANOP_DISPLAY_B"},
    {0x1A, "TORVA_KEYBOARD_A"},
    {0x1B, "TORVA_KEYBOARD_B"},
    {0x2A, "APA_DISPLAY_A"},
    {0x2B, "APA_DISPLAY_B"},
    {0x2C, "APA_DISPLAY_C"},
    {0x2D, "APA_DISPLAY_D"},
    {0x54, "CASH_DRAWER_A"},
    {0x83, "CASH_DRAWER_B"},
    {0x10, "CHECKOUT_KEYBOARD_A"},
    {0x11, "CHECKOUT_KEYBOARD_B"},
    {0x10, "JAPANESE_KEYBOARD"},
    {0x16, "MATRIX_KEYBOARD_A"},
    {0x17, "MATRIX_KEYBOARD_B"},
    {0x40, "MSR_1_TRACK_A"},
    {0x41, "MSR_1_TRACK_B"},
    {0x46, "MSR_2_TRACK_A"},
    {0x47, "MSR_2_TRACK_B"},
    {0x48, "MSR_3_TRACK_A"},
    {0x49, "MSR_3_TRACK_B"},
    {0x40, "MSR_J_TRACK"},
    {0x50, "NVRAM_A"},
    {0x51, "NVRAM_B"},
    {0x85, "NVRAM_LOCAL"},
    {0x22, "OPERATOR_DISPLAY_A"},
    {0x23, "OPERATOR_DISPLAY_B"},
    {0x19, "PLU_KEYBOARD"},
    {0x1C, "POS_KEYBOARD_A"},
    {0x1D, "POS_KEYBOARD_B"},
    {0x86, "POWER_B"},
    {0x87, "POWER_LOCAL"},
    {0x30, "PRINTER_2"},
    {0x34, "PRINTER_3"},
    {0x34, "PRINTER_4"},
    {0x38, "PRINTER_FISCAL_3"},
    {0x37, "PRINTER_7368"},
    {0x35, "PRINTER_7352"},
    {0x68, "RS232_23A"},
    {0x69, "RS232_23B"},
    {0x64, "RS232_25A"},
    {0x65, "RS232_25B"},
    {0x66, "RS232_A"},
    {0x67, "RS232_B"},
    {0x6E, "SCALE"},
    {0x6A, "SCALE_A"},
    {0x4A, "SCANNER_A"},
    {0x4B, "SCANNER_B"},
    {0x26, "SHOPPER_DISPLAY_A"},
    {0x27, "SHOPPER_DISPLAY_B"},
    {0x81, "SYSTEM_ATTACHED_KBD"},
    {0x82, "SYSTEM_ATTACHED_MSR"},
    {0x12, "TEXT_KEYBOARD_A"},
    {0x13, "TEXT_KEYBOARD_B"},
    {0x5C, "TOUCH_SCREEN"},
    {0, nullptr},
};

// The name of a device number; a number without a row reads "%-6d (0x%08X)" with the number twice.
std::string deviceTypeName(uint32_t number);

}  // namespace kbdmapper
