// Fixed port numbers and physical addresses of the system board, as the drivers' probes use them.
#pragma once

#include <cstdint>

namespace sim::board {

// Real-time clock and CMOS RAM: index, data.
constexpr uint16_t kCmosIndex = 0x70;
constexpr uint16_t kCmosData = 0x71;
// CMOS register A; with its bit 4 set, registers 0x40-0x7F are the extended bank.
constexpr uint8_t kCmosRegisterA = 0x0A;
constexpr uint8_t kCmosBankSelect = 0x10;
constexpr uint8_t kCmosExtendedFirst = 0x40;

// NVRAM reached through an address pair and a data port.
constexpr uint16_t kNvramAddressLow = 0x74;
constexpr uint16_t kNvramAddressHigh = 0x75;
constexpr uint16_t kNvramData = 0x76;

// Option-select bus: system-board setup (bit 7 clear selects the board), adapter setup (bit 3 set
// selects slot (value & 7) + 1), and the eight option-select registers of the selected unit.
constexpr uint16_t kSystemBoardSetup = 0x94;
constexpr uint16_t kAdapterSetup = 0x96;
constexpr uint16_t kPosRegisters = 0x100;
constexpr unsigned kPosRegisterCount = 8;
constexpr unsigned kOptionSelectSlots = 8;

// Board registers: two index/data pairs.
constexpr uint16_t kBoardIndex = 0x3D6;
constexpr uint16_t kBoardData = 0x3D7;
constexpr uint16_t kBoardAuxIndex = 0x3D0;
constexpr uint16_t kBoardAuxData = 0x3D1;

// BIOS ROM and the bytes the probes read in it.
constexpr uint32_t kBiosRomBase = 0xF0000;
constexpr uint32_t kBiosRomSize = 0x10000;
constexpr uint32_t kBiosIdByte = 0xFE000;
constexpr uint32_t kModelByte = 0xFFFFE;

}  // namespace sim::board
