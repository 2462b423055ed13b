/*
 * Builds and runs an option-select card. create() checks the slot, encodes the window and IRQ for
 * the adapter id, and fixes the eight option bytes that posRegister() answers. Only kPosBanked32K
 * and kPosBanked128K with a nonzero I/O base claim 32 ports for the register block. nvramPlan()
 * picks the NVRAM method from the adapter id alone.
 */
#include "sim/cards/OptionSelectSioCard.h"

#include "sim/cards/CardEncoding.h"
#include "sim/cards/CardIds.h"
#include "sim/cards/CardRegisters.h"
#include "sim/machine/HexText.h"

namespace sim {

namespace {

// The two banked ids carry the port register block, whose data register switches their 2 KB NVRAM
// bank.
bool hasRegisterBlock(uint16_t id) {
    return id == card::kPosBanked32K || id == card::kPosBanked128K;
}

}  // namespace

std::unique_ptr<OptionSelectSioCard> OptionSelectSioCard::create(const MachineDescription::Card& description,
                                                                 std::string* error) {
    // Captures the description so every message names the adapter id.
    auto fail = [error, &description](const std::string& text) {
        if (error) *error = "option-select card " + hexText(description.adapterId) + ": " + text;
        return nullptr;
    };
    // Slots run from 1 to 8; slot 0 is refused as well.
    if (description.slot < 1 || description.slot > 8)
        return fail("no slot " + std::to_string(description.slot));
    const auto pos2 = card::encodePosWindow(description.adapterId, description.window, description.irq);
    if (!pos2) {
        return fail("cannot place its window at " + hexText(description.window) + " with IRQ " +
                    std::to_string(description.irq));
    }
    // A register-block card with I/O base 0 just has no ports; that is not an error.
    const bool ports = hasRegisterBlock(description.adapterId) && description.ioBase != 0;
    // Byte 5 holds base >> 10, so the base must be a multiple of 0x400: 0x1400 stores 5, while
    // 0x1200 is refused.
    if (ports && (description.ioBase % 0x400 != 0)) {
        return fail("cannot place its ports at " + hexText(description.ioBase) + " (1 KB steps)");
    }
    // Bytes 3, 4, 6 and 7 stay 0; bytes 0 and 1 hold the id low byte first.
    std::array<uint8_t, 8> pos{};
    pos[0] = static_cast<uint8_t>(description.adapterId);
    pos[1] = static_cast<uint8_t>(description.adapterId >> 8);
    pos[2] = *pos2;
    pos[5] = ports ? static_cast<uint8_t>(description.ioBase >> 10) : 0;
    return std::unique_ptr<OptionSelectSioCard>(new OptionSelectSioCard(description, pos, ports));
}

OptionSelectSioCard::OptionSelectSioCard(const MachineDescription::Card& description,
                                         const std::array<uint8_t, 8>& pos, bool hasPorts)
    : SioCard(description), pos_(pos), hasPorts_(hasPorts) {}

uint8_t OptionSelectSioCard::posRegister(unsigned index) const {
    // Indices past 7 read 0xFF.
    return index < pos_.size() ? pos_[index] : 0xFF;
}

bool OptionSelectSioCard::installPorts(PortBus& ports, std::string* error) {
    registers_.attach(bankedNvram());
    // Cards without ports succeed without claiming anything.
    if (!hasPorts_ || ports.claim(description().ioBase, card::kBlockPortCount, *this)) return true;
    if (error) *error = "option-select card: its ports at " + hexText(description().ioBase) + " are taken";
    return false;
}

SioCard::NvramPlan OptionSelectSioCard::nvramPlan() const {
    const uint32_t window = description().window;
    // Banked and mapped ids need a window or get no NVRAM. The fixed-window ids ignore the
    // described window and map at kFixedWindowNvram. kPosPortNvram needs no address because its
    // NVRAM answers on ports 0x74-0x76. Unknown ids have none.
    switch (description().adapterId) {
        case card::kPosBanked32K:
            if (window == 0) return {};
            return {NvramMethod::Banked2K, window + card::kBankedNvramOffset, 32768};
        case card::kPosBanked128K:
            if (window == 0) return {};
            return {NvramMethod::Banked2K, window + card::kBankedNvramOffset, 131072};
        case card::kPosMapped:
            if (window == 0) return {};
            // Mapped inside the card's own window, 0x840 bytes past its start.
            return {NvramMethod::Mapped, window + card::kMappedNvramOffset, 4016};
        case card::kPosFixedWindowA:
        case card::kPosFixedWindowB:
            return {NvramMethod::Mapped, card::kFixedWindowNvram, 5870};
        case card::kPosPortNvram:
            return {NvramMethod::Ports, 0, 32768};
        default:
            return {};
    }
}

uint8_t OptionSelectSioCard::in8(uint16_t port) {
    std::lock_guard lock(portMu_);
    const uint16_t offset = static_cast<uint16_t>(port - description().ioBase);
    // Offsets 4 and up read 0; a port below the base wraps in uint16_t to a large offset and also
    // reads 0.
    return offset < 4 ? registers_.read(offset) : 0;
}

void OptionSelectSioCard::out8(uint16_t port, uint8_t value) {
    {
        std::lock_guard lock(portMu_);
        registers_.write(static_cast<uint16_t>(port - description().ioBase), value);
    }
    portsWritten();
}

}  // namespace sim
