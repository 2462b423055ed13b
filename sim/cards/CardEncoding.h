// How a card expresses its window, NVRAM page and interrupt line in the configuration bytes its probe
// reads. Each function gives the byte for an address, or nothing when the card cannot place its window
// there. A window of 0 (the card has none) encodes as 0.
#pragma once

#include <cstdint>
#include <optional>

namespace sim::card {

// ISA configuration byte 2: bit 4 selects 0xD0000 (else 0xE0000), the low nibble the 4 KB page; the
// window is the upper 2 KB of that page.
std::optional<uint8_t> encodeIsaWindow(uint32_t window);
// ISA configuration byte 0: the NVRAM bank pair at (0xD0 + (b0 & 0x1F)) × 4 KB.
std::optional<uint8_t> encodeIsaNvram(uint32_t address);
// ISA configuration byte 3: bit 0 clear for IRQ 7, set for the card's high line (9 or 11).
std::optional<uint8_t> encodeIsaIrq(unsigned irq);

// The window-select byte of identification-port cards (I/O base + 0x10), also option-select register
// 2 of ids 0xEFCB and 0x917D: bit 7 clear: 16 KB steps from 0xC0000 in bits 2-4; set: 8 KB steps from
// 0xC0000 in bits 1-4; bit 6: IRQ 11 rather than 7.
std::optional<uint8_t> encodeWindowSelect(uint32_t window, unsigned irq);

// Option-select register 2 of an option-select card with adapter id `id`.
std::optional<uint8_t> encodePosWindow(uint16_t id, uint32_t window, unsigned irq);

}  // namespace sim::card
