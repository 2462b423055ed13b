// Names of USB vendors from the public USB-IF vendor id list, for devices that carry no manufacturer
// string; ended by id 0. The maker's own id is not among them.
#pragma once

#include <cstdint>

struct UsbVendorName {
    uint16_t id;
    const char* name;
};

inline constexpr UsbVendorName kUsbVendorNames[] = {
    {0x03F0, "Hewlett-Packard"},
    {0x0403, "Future Technology Devices International"},
    {0x0409, "NEC Corporation"},
    {0x0411, "BUFFALO INC."},
    {0x0424, "Standard Microsystems Corp."},
    {0x0451, "Texas Instruments"},
    {0x045E, "Microsoft Corporation"},
    {0x0461, "Primax Electronics"},
    {0x046D, "Logitech Inc."},
    {0x0483, "STMicroelectronics"},
    {0x04A9, "Canon Inc."},
    {0x04B4, "Cypress Semiconductor Corp."},
    {0x04B8, "Seiko Epson Corp."},
    {0x04CA, "Lite-On Technology Corp."},
    {0x04E8, "Samsung Electronics Co., Ltd"},
    {0x04F2, "Chicony Electronics Co., Ltd"},
    {0x051D, "American Power Conversion"},
    {0x054C, "Sony Corp."},
    {0x05AC, "Apple Inc."},
    {0x05E3, "Genesys Logic, Inc."},
    {0x067B, "Prolific Technology, Inc."},
    {0x0764, "Cyber Power System, Inc."},
    {0x0781, "SanDisk Corp."},
    {0x0930, "Toshiba Corp."},
    {0x0951, "Kingston Technology"},
    {0x0B05, "ASUSTek Computer, Inc."},
    {0x0BDA, "Realtek Semiconductor Corp."},
    {0x10C4, "Silicon Laboratories, Inc."},
    {0x1058, "Western Digital Technologies, Inc."},
    {0x17EF, "Lenovo"},
    {0x1D6B, "Linux Foundation"},
    {0x413C, "Dell Computer Corp."},
    {0x8086, "Intel Corp."},
    {0x0000, nullptr},
};
