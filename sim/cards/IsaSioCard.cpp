/*
 * Builds and runs an ISA card. create() checks the base and encodes the window, IRQ and NVRAM page
 * into three configuration bytes that never change afterwards. in8 answers them at base + 0, + 2
 * and + 3. Base + 1 reads and selects the 4 KB NVRAM bank. Every other offset of the 12 claimed
 * ports reads 0 and ignores writes.
 */
#include "sim/cards/IsaSioCard.h"

#include <algorithm>

#include "sim/cards/CardEncoding.h"
#include "sim/cards/CardIds.h"
#include "sim/cards/CardRegisters.h"
#include "sim/machine/HexText.h"

namespace sim {

std::unique_ptr<IsaSioCard> IsaSioCard::create(const MachineDescription::Card& description,
                                               std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = "ISA card: " + text;
        return nullptr;
    };
    if (std::find(card::kIsaBases.begin(), card::kIsaBases.end(), description.ioBase) ==
        card::kIsaBases.end()) {
        return fail("no I/O base " + hexText(description.ioBase) + " (0x220, 0x260 or 0x2A0)");
    }
    const auto windowByte = card::encodeIsaWindow(description.window);
    if (!windowByte) return fail("cannot place its window at " + hexText(description.window));
    const auto irqByte = card::encodeIsaIrq(description.irq);
    if (!irqByte) return fail("cannot interrupt on IRQ " + std::to_string(description.irq));
    // Without NVRAM the page byte stays 0, and installNvram returns before using nvramPlan's
    // address.
    uint8_t nvramByte = 0;
    if (description.nvram.present) {
        const auto encoded = card::encodeIsaNvram(description.nvram.address);
        if (!encoded) return fail("cannot place its NVRAM at " + hexText(description.nvram.address));
        nvramByte = *encoded;
    }
    return std::unique_ptr<IsaSioCard>(new IsaSioCard(description, nvramByte, *windowByte, *irqByte));
}

IsaSioCard::IsaSioCard(const MachineDescription::Card& description, uint8_t nvramByte, uint8_t windowByte,
                       uint8_t irqByte)
    : SioCard(description), nvramByte_(nvramByte), windowByte_(windowByte), irqByte_(irqByte) {}

bool IsaSioCard::installPorts(PortBus& ports, std::string* error) {
    if (ports.claim(description().ioBase, card::kIsaPortCount, *this)) return true;
    if (error) *error = "ISA card: its ports at " + hexText(description().ioBase) + " are taken";
    return false;
}

SioCard::NvramPlan IsaSioCard::nvramPlan() const {
    // Always 4 KB banks over a 32 KB chip at the described NVRAM address; a described size still
    // overrides the 32 KB in installNvram.
    return {NvramMethod::Banked4K, description().nvram.address, 32768};
}

uint8_t IsaSioCard::in8(uint16_t port) {
    std::lock_guard lock(portMu_);
    // The subtraction is done in int, so a port below the base gives a negative offset and lands
    // in default.
    switch (port - description().ioBase) {
        case card::kIsaNvramByte:
            return nvramByte_;
        case card::kIsaBankRegister:
            // The current bank, or 0 when the card has no banked NVRAM.
            return bankedNvram() ? static_cast<uint8_t>(bankedNvram()->bank()) : 0;
        case card::kIsaWindowByte:
            return windowByte_;
        case card::kIsaIrqByte:
            return irqByte_;
        default:
            return 0;
    }
}

void IsaSioCard::out8(uint16_t port, uint8_t value) {
    {
        std::lock_guard lock(portMu_);
        if (port - description().ioBase == card::kIsaBankRegister && bankedNvram()) {
            // Only the low three bits count: writing 0x0B selects bank 3.
            bankedNvram()->selectBank(value & 0x07);  // three bank lines
        }
    }
    // Every write, even to a port that ignores it, reports the new due time.
    portsWritten();
}

}  // namespace sim
