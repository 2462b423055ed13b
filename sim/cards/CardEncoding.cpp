/*
 * Checks a requested window, NVRAM address or interrupt line against the placements a card
 * supports and computes its configuration byte, or returns nullopt when none fits. encodePosWindow
 * picks the rule by adapter id and hands the banked ids to encodeWindowSelect.
 */
#include "sim/cards/CardEncoding.h"

#include "sim/cards/CardIds.h"

namespace sim::card {

std::optional<uint8_t> encodeIsaWindow(uint32_t window) {
    if (window == 0) return 0;
    // The window must start 2 KB into a 4 KB page: 0xD3800 gives page 0xD3000 and byte 0x13, while
    // 0xE5800 gives 0x05.
    if (window % 0x1000 != 0x800) return std::nullopt;
    const uint32_t page = window - 0x800;
    if (page >= 0xD0000 && page <= 0xDF000) return static_cast<uint8_t>(0x10 | ((page - 0xD0000) >> 12));
    if (page >= 0xE0000 && page <= 0xEF000) return static_cast<uint8_t>((page - 0xE0000) >> 12);
    return std::nullopt;
}

std::optional<uint8_t> encodeIsaNvram(uint32_t address) {
    // The address must be 4 KB-aligned within 0xD0000 to 0xEF000: 0xD2000 gives 0x02, and 0xE0000
    // gives 0x10.
    if (address % 0x1000 != 0 || address < 0xD0000 || address > 0xEF000) return std::nullopt;
    return static_cast<uint8_t>((address >> 12) - 0xD0);
}

std::optional<uint8_t> encodeIsaIrq(unsigned irq) {
    if (irq == 7) return 0x00;
    if (irq == 9 || irq == 11) return 0x01;
    return std::nullopt;
}

std::optional<uint8_t> encodeWindowSelect(uint32_t window, unsigned irq) {
    uint8_t irqBit = 0;
    if (irq == 11) {
        irqBit = 0x40;
    } else if (irq != 7) {
        return std::nullopt;
    }
    if (window == 0) return irqBit;
    // 16 KB alignment is tried first, so such an address always takes the bit-7-clear form:
    // 0xC4000 with IRQ 7 gives 0x04.
    if (window % 0x4000 == 0 && window >= 0xC0000 && window <= 0xDC000) {
        return static_cast<uint8_t>(irqBit | (((window >> 14) - 0x30) << 2));
    }
    if (window % 0x2000 == 0 && window >= 0xC0000 && window <= 0xDE000) {
        // Only 8 KB-aligned addresses reach this point: 0xC2000 with IRQ 11 gives 0x80 | 0x40 |
        // 0x02 = 0xC2.
        return static_cast<uint8_t>(0x80 | irqBit | (((window >> 13) - 0x60) << 1));
    }
    return std::nullopt;
}

std::optional<uint8_t> encodePosWindow(uint16_t id, uint32_t window, unsigned irq) {
    switch (id) {
        case kPosBanked32K:
        case kPosBanked128K:
            return encodeWindowSelect(window, irq);
        case kPosMapped:
            if (irq != 7) return std::nullopt;
            if (window == 0) return 0;
            // The first test keeps the unsigned subtraction from wrapping; windows are 0xC2800
            // plus n × 16 KB for n from 0 to 7, so 0xCA800 gives n = 2 and byte 0x04.
            if (window < 0xC2800 || (window - 0xC2800) % 0x4000 != 0 || (window - 0xC2800) / 0x4000 > 7) {
                return std::nullopt;
            }
            return static_cast<uint8_t>(((window - 0xC2800) / 0x4000) << 1);
        case kPosFixedWindowA:
        case kPosFixedWindowB:
            if (irq != 7 || (window != 0 && window != kFixedWindow)) return std::nullopt;
            return 0;
        case kPosPortNvram:
            if (irq != 7) return std::nullopt;
            if (window == 0) return 0;
            // Windows step down from kFixedWindow by 32 KB for n from 0 to 3 and encode as n << 1,
            // so kFixedWindow itself gives 0, the same byte as no window.
            if (window > kFixedWindow || (kFixedWindow - window) % 0x8000 != 0 ||
                (kFixedWindow - window) / 0x8000 > 3) {
                return std::nullopt;
            }
            return static_cast<uint8_t>(((kFixedWindow - window) / 0x8000) << 1);
        default:
            return 0;  // an id the system does not know: nothing reads its option bytes
    }
}

}  // namespace sim::card
