// The channel layer's constants: logical channel names and the devices they reach, the channel kinds
// and their request codes, the driver requests the layer sends itself, and its result codes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "contracts/DcsRequests.h"
#include "contracts/KeyboardRequests.h"
#include "contracts/NvramRequests.h"

// Channel kinds (0: a free table entry).
inline constexpr int kChannelKindFree = 0;
inline constexpr int kChannelKindDcs = 1;            // communication driver, synchronous
inline constexpr int kChannelKindDcsOverlapped = 2;  // communication driver, overlapped
inline constexpr int kChannelKindKeyboard = 3;       // keyboard drivers, overlapped
inline constexpr int kChannelKindPointer = 4;        // pointer device, synchronous
inline constexpr int kChannelKindNvram = 5;          // NVRAM driver, synchronous

struct ChannelNameRow {
    std::string_view logicalName;
    std::string_view ntDevice;  // the device opened on Windows NT
    int kind;
    std::string_view vxdDevice;  // the device opened on Windows 95/98; empty: the logical name itself
};

// Compared whole and with case.
inline constexpr std::array<ChannelNameRow, 6> kChannelNames = {{
    {"\\\\.\\KIVDCS$", "\\\\.\\KIVDCS", kChannelKindDcs, "\\\\.\\KIVDCS.VXD"},
    {"\\\\.\\KIVDCS#", "\\\\.\\KIVDCS", kChannelKindDcsOverlapped, ""},
    {"\\\\.\\KBD$", "\\\\.\\KIVKBD", kChannelKindKeyboard, "\\\\.\\VKD"},
    {"\\\\.\\UKBD$", "\\\\.\\kivkbpos", kChannelKindKeyboard, "\\\\.\\KIVKBPOS.VXD"},
    {"\\\\.\\MOUSE$", "\\\\.\\POINTER", kChannelKindPointer, "\\\\.\\MOUSE"},
    {"\\\\.\\KIVNVR$", "\\\\.\\KIVNVRAM", kChannelKindNvram, "\\\\.\\KIVNVRAM.VXD"},
}};

// The request code of request n on a channel of kind k is kChannelCodeBase[k] | n << 2: the driver's
// device type with buffered transfer; the keyboard drivers want read access, the others any access.
inline constexpr std::array<uint32_t, 6> kChannelCodeBase = {
    0,
    kivdcs::dcsCode(0),  // communication driver, device type 0x8300
    kivdcs::dcsCode(0),
    kbd::kRequestCodeBase,  // keyboard drivers, device type 0xB, read access
    0x000F0000,             // pointer, device type 0xF
    kivnvram::nvrCode(0),   // NVRAM driver, device type 0x8400
};

// The channel table of Windows NT: handle = base + entry index.
inline constexpr uint32_t kChannelHandleBase = 0xCBDA0000;
inline constexpr int kChannelCount = 200;

// Communication driver requests the layer sends on its own or treats apart.
inline constexpr int kDcsRequestWaitInterrupt = kivdcs::DCS_WAIT_INTERRUPT;
inline constexpr int kDcsRequestOpen = kivdcs::DCS_OPEN;
inline constexpr int kDcsRequestClose = kivdcs::DCS_CLOSE;

// Keyboard requests that use the query event; every other keyboard request waits first.
inline constexpr int kKbdRequestQueryFirst = kbd::kReadInput;
inline constexpr int kKbdRequestQueryLast = kbd::kQueryInput;
inline constexpr uint32_t kKbdRequestDelayMs = 50;

// Windows 95/98: VxD request codes.
inline constexpr uint32_t kVxdCodeOpen = 0x0D00;
inline constexpr uint32_t kVxdCodeClose = 0x0E00;
inline constexpr uint32_t kVxdRequestFlag = 0x1000;
inline constexpr uint32_t kVxdCodePostRegister = 0x2400;
inline constexpr uint32_t kVxdCodePostUnregister = 0x2401;

// Results of the channel functions besides the status codes of PosStatus.h.
inline constexpr int kChannelPending = 252;    // request still pending
inline constexpr int kChannelNoChannel = 307;  // no free entry, or a name not in the table (NT)

// The plug-in library table.
inline constexpr int kPluginLibraryCount = 200;
