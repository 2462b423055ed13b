// The symbolic names of the process resource table's integer settings.
#pragma once

#include "core/resources/posResources.h"

// clang-format off
inline constexpr posKeyword SlotKeywords[9] = {
    MakeKeyword("SLOT_0", 0), MakeKeyword("SLOT_1", 1), MakeKeyword("SLOT_2", 2),
    MakeKeyword("SLOT_3", 3), MakeKeyword("SLOT_4", 4), MakeKeyword("SLOT_5", 5),
    MakeKeyword("SLOT_6", 6), MakeKeyword("SLOT_7", 7), MakeKeyword("SLOT_8", 8),
};

// The symbolic values a port setting may name. ProcessResourceRows pairs this table with
// portNumber, whose fixed default of 0x11 is the same value as PORT_1. The values do not run in
// sequence (0, 0x11, 0x22), so a port is not the same thing as its keyword's index. Each array is
// given an explicit size, so adding a row without raising the size will not compile.
inline constexpr posKeyword PortKeywords[3] = {
    MakeKeyword("PORT_0", 0),
    MakeKeyword("PORT_1", 0x11),
    MakeKeyword("PORT_2", 0x22),
};

// Device names and their SIO addresses.
inline constexpr posKeyword DeviceKeywords[60] = {
    MakeKeyword("DEVICE_ALARM",                  0x84),
    MakeKeyword("DEVICE_ALPHANUMERIC_DISPLAY_A", 0x20),
    MakeKeyword("DEVICE_ALPHANUMERIC_DISPLAY_B", 0x21),
    MakeKeyword("DEVICE_TORVA_KEYBOARD_A",       0x1A),
    MakeKeyword("DEVICE_TORVA_KEYBOARD_B",       0x1B),
    MakeKeyword("DEVICE_APA_DISPLAY_A",          0x2A),
    MakeKeyword("DEVICE_APA_DISPLAY_B",          0x2B),
    MakeKeyword("DEVICE_APA_DISPLAY_C",          0x2C),
    MakeKeyword("DEVICE_APA_DISPLAY_D",          0x2D),
    MakeKeyword("DEVICE_ANOP_DISPLAY_A",         0x24),
    MakeKeyword("DEVICE_ANOP_DISPLAY_B",         0x25),
    MakeKeyword("DEVICE_CASH_DRAWER_A",          0x54),
    MakeKeyword("DEVICE_CASH_DRAWER_B",          0x83),
    MakeKeyword("DEVICE_CHECKOUT_KEYBOARD_A",    0x10),
    MakeKeyword("DEVICE_CHECKOUT_KEYBOARD_B",    0x11),
    MakeKeyword("DEVICE_JAPANESE_KEYBOARD",      0x10),
    MakeKeyword("DEVICE_MATRIX_KEYBOARD_A",      0x16),
    MakeKeyword("DEVICE_MATRIX_KEYBOARD_B",      0x17),
    MakeKeyword("DEVICE_PLU_KEYBOARD",           0x19),
    MakeKeyword("DEVICE_MSR_1_TRACK_A",          0x40),
    MakeKeyword("DEVICE_MSR_1_TRACK_B",          0x41),
    MakeKeyword("DEVICE_MSR_2_TRACK_A",          0x46),
    MakeKeyword("DEVICE_MSR_2_TRACK_B",          0x47),
    MakeKeyword("DEVICE_MSR_3_TRACK_A",          0x48),
    MakeKeyword("DEVICE_MSR_3_TRACK_B",          0x49),
    MakeKeyword("DEVICE_MSR_J_TRACK",            0x40),
    MakeKeyword("DEVICE_NVRAM_A",                0x50),
    MakeKeyword("DEVICE_NVRAM_B",                0x51),
    MakeKeyword("DEVICE_NVRAM_LOCAL",            0x85),
    MakeKeyword("DEVICE_POS_KEYBOARD_A",         0x1C),
    MakeKeyword("DEVICE_POS_KEYBOARD_B",         0x1D),
    MakeKeyword("DEVICE_OPERATOR_DISPLAY_A",     0x22),
    MakeKeyword("DEVICE_OPERATOR_DISPLAY_B",     0x23),
    MakeKeyword("DEVICE_POWER_B",                0x86),
    MakeKeyword("DEVICE_POWER_LOCAL",            0x87),
    MakeKeyword("DEVICE_PRINTER_2",              0x30),
    MakeKeyword("DEVICE_PRINTER_3",              0x34),
    MakeKeyword("DEVICE_PRINTER_FISCAL_3",       0x38),
    MakeKeyword("DEVICE_PRINTER_4",              0x34),
    MakeKeyword("DEVICE_PRINTER_7368",           0x37),
    MakeKeyword("DEVICE_PRINTER_7368_THERMAL",   0x32),
    MakeKeyword("DEVICE_PRINTER_7352",           0x35),
    MakeKeyword("DEVICE_RS232_23A",              0x68),
    MakeKeyword("DEVICE_RS232_23B",              0x69),
    MakeKeyword("DEVICE_RS232_25A",              0x64),
    MakeKeyword("DEVICE_RS232_25B",              0x65),
    MakeKeyword("DEVICE_RS232_A",                0x66),
    MakeKeyword("DEVICE_RS232_B",                0x67),
    MakeKeyword("DEVICE_SCALE",                  0x6E),
    MakeKeyword("DEVICE_SCALE_A",                0x6A),
    MakeKeyword("DEVICE_SCANNER_A",              0x4A),
    MakeKeyword("DEVICE_SCANNER_B",              0x4B),
    MakeKeyword("DEVICE_SCANNER_MOBILE",         0x42),
    MakeKeyword("DEVICE_SHOPPER_DISPLAY_A",      0x26),
    MakeKeyword("DEVICE_SHOPPER_DISPLAY_B",      0x27),
    MakeKeyword("DEVICE_SYSTEM_ATTACHED_KBD",    0x81),
    MakeKeyword("DEVICE_SYSTEM_ATTACHED_MSR",    0x82),
    MakeKeyword("DEVICE_TEXT_KEYBOARD_A",        0x12),
    MakeKeyword("DEVICE_TEXT_KEYBOARD_B",        0x13),
    MakeKeyword("DEVICE_TOUCH_SCREEN",           0x5C),
};

// The only keyword for readTimeout. It maps TIMEOUT_INDEFINITE to -1. The row's default is 0, not
// -1, so when the resource is absent this keyword's value is not selected.
inline constexpr posKeyword ReadTimeoutKeywords[1] = {
    MakeKeyword("TIMEOUT_INDEFINITE", -1),
};
// clang-format on
