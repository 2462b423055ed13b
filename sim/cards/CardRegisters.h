// The card's registers as the host sees them: the window's control byte and the I/O registers.
// Written down here apart from the driver's own (drivers/kivdcs/DcsCodes.h) on purpose: the card is the
// hardware the driver is tested against, so a wrong bit on either side makes a test fail.
#pragma once

#include <cstdint>

namespace sim::card {

constexpr uint32_t kWindowSize = 2048;
constexpr uint32_t kControlOffset = 2047;

// Control byte bits.
constexpr uint8_t kRequest = 0x01;
constexpr uint8_t kWrite = 0x02;
constexpr uint8_t kReady = 0x04;
constexpr uint8_t kEnable = 0x08;
constexpr uint8_t kReset = 0x40;

// ISA cards: I/O base + 0..3 are configuration bytes; + 1 is also the 4 KB NVRAM bank register.
constexpr uint16_t kIsaNvramByte = 0;  // NVRAM page: (0xD0 + (b0 & 0x1F)) × 4 KB
constexpr uint16_t kIsaBankRegister = 1;
constexpr uint16_t kIsaWindowByte = 2;  // bit 4: 0xD0000 else 0xE0000; low nibble: 4 KB page
constexpr uint16_t kIsaIrqByte = 3;     // bit 0: the high interrupt line rather than 7
constexpr uint16_t kIsaPortCount = 12;

// Identification-port and option-select cards with ports: I/O base + 0..3 are registers, + 2 the data
// of the register selected at + 3; selection 0x20 is the 2 KB NVRAM bank.
constexpr uint16_t kRegisterData = 2;
constexpr uint16_t kRegisterSelect = 3;
constexpr uint8_t kSelectBank = 0x20;
constexpr uint16_t kWindowSelectByte = 0x10;  // identification-port cards
constexpr uint16_t kIdPort = 0x18;            // u16, identification-port cards
constexpr uint16_t kBlockPortCount = 0x20;

}  // namespace sim::card
