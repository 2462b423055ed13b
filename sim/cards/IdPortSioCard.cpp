/*
 * Builds and runs an identification-port card. create() checks the base and encodes the
 * window-select byte once, and installPorts() wires the register block to the banked NVRAM before
 * claiming 32 ports. in8 and out8 turn the port into an offset from the base under portMu_. Writes
 * reach the register block, then report the new due time once the lock is released.
 */
#include "sim/cards/IdPortSioCard.h"

#include <algorithm>

#include "sim/cards/CardEncoding.h"
#include "sim/cards/CardIds.h"
#include "sim/cards/CardRegisters.h"
#include "sim/machine/HexText.h"

namespace sim {

std::unique_ptr<IdPortSioCard> IdPortSioCard::create(const MachineDescription::Card& description,
                                                     std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = "identification-port card: " + text;
        return nullptr;
    };
    if (std::find(card::kIdPortBases.begin(), card::kIdPortBases.end(), description.ioBase) ==
        card::kIdPortBases.end()) {
        return fail("no I/O base " + hexText(description.ioBase) + " (0x600, 0x640, 0x680 or 0x6C0)");
    }
    // Window and IRQ are encoded together into the byte answered at base + 0x10; a pair that byte
    // cannot express rejects the card.
    const auto windowSelect = card::encodeWindowSelect(description.window, description.irq);
    if (!windowSelect) {
        return fail("cannot place its window at " + hexText(description.window) + " with IRQ " +
                    std::to_string(description.irq));
    }
    return std::unique_ptr<IdPortSioCard>(new IdPortSioCard(description, *windowSelect));
}

IdPortSioCard::IdPortSioCard(const MachineDescription::Card& description, uint8_t windowSelect)
    : SioCard(description), windowSelect_(windowSelect) {}

bool IdPortSioCard::installPorts(PortBus& ports, std::string* error) {
    // install() has already built the banked NVRAM by the time it calls this, so the block gets it
    // here; without one the block gets null and bank writes are only stored.
    registers_.attach(bankedNvram());
    if (ports.claim(description().ioBase, card::kBlockPortCount, *this)) return true;
    if (error)
        *error = "identification-port card: its ports at " + hexText(description().ioBase) + " are taken";
    return false;
}

SioCard::NvramPlan IdPortSioCard::nvramPlan() const {
    // A card without a window has no NVRAM plan; kIdPortOnePortB carries 32 KB, every other id 128
    // KB, banked 2 KB past the window's start.
    if (description().window == 0) return {};
    const uint32_t size = description().adapterId == card::kIdPortOnePortB ? 32768 : 131072;
    return {NvramMethod::Banked2K, description().window + card::kBankedNvramOffset, size};
}

uint8_t IdPortSioCard::in8(uint16_t port) {
    std::lock_guard lock(portMu_);
    const uint16_t offset = static_cast<uint16_t>(port - description().ioBase);
    if (offset < 4) return registers_.read(offset);
    if (offset == card::kWindowSelectByte) return windowSelect_;
    // The id is a little-endian word: base + 0x18 gives its low byte, base + 0x19 its high byte.
    if (offset == card::kIdPort) return static_cast<uint8_t>(description().adapterId);
    if (offset == card::kIdPort + 1) return static_cast<uint8_t>(description().adapterId >> 8);
    return 0;
}

void IdPortSioCard::out8(uint16_t port, uint8_t value) {
    {
        std::lock_guard lock(portMu_);
        registers_.write(static_cast<uint16_t>(port - description().ioBase), value);
    }
    // Outside portMu_, as portsWritten requires; this passes the card's next due time to the
    // change hook.
    portsWritten();
}

}  // namespace sim
