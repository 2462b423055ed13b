/*
 * Collects the card entries of a terminal description into per-card drafts and turns them into the
 * description's cards once reading is over. entry sends each "cardN..." entry either to cardEntry,
 * which converts one keyed value into the card, its firmware or its SIO settings, or to linkEntry,
 * which records a device or its script at one port and address of the card's link. Both first go
 * through useCard, so any entry of card N marks that card as used, even one whose value is then
 * refused. finish must come after every entry: it checks numbering, the keys each kind requires
 * and the SIO rules in finishLink, then appends each card in order.
 */
#include "sim/kivsim/CardEntryReader.h"

#include <vector>

#include "sim/kivsim/EntryValue.h"
#include "sim/kivsim/LinkScriptWords.h"

namespace kivsim::termdesc {

namespace {

// "11" or "22" after "port": the port.
bool linkPort(std::string_view part, uint8_t& out) {
    // Repeats the prefix test that entry already used to route here, so what follows the prefix
    // must spell one of kSioPorts exactly.
    if (!part.starts_with(kPortPart)) return false;
    part.remove_prefix(kPortPart.size());
    for (uint8_t port : kSioPorts) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        // Each port byte is spelled as two uppercase hexadecimal digits, high nibble first (a byte
        // 0x2A gives "2A"), so lowercase hex digits in the entry never match.
        const char text[2] = {kDigits[port >> 4], kDigits[port & 0xF]};
        if (part == std::string_view(text, 2)) {
            out = port;
            return true;
        }
    }
    return false;
}

// Two hexadecimal digits after "addr": an address a device on the link may have.
bool linkAddress(std::string_view part, uint8_t& out) {
    uint32_t value = 0;
    if (!part.starts_with(kAddressPart) || !registerNumber(part.substr(kAddressPart.size()), value))
        return false;
    // The bounds and the card's own address are constants; an address outside them, or equal to
    // the card's own, is refused just like a text that is not two hex digits.
    if (value < kFirstLinkAddress || value > kLastLinkAddress || value == kCardOwnAddress) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

unsigned CardEntryReader::cardNumber(std::string_view part) {
    // Exactly "card" and one digit: "card3" gives 3, while "card0", "card03" and "cardX" give 0,
    // as does a digit above kMaxCards.
    if (part.size() != 5 || !part.starts_with("card")) return 0;
    const char digit = part[4];
    return digit >= '1' && digit <= static_cast<char>('0' + kMaxCards) ? static_cast<unsigned>(digit - '0')
                                                                       : 0;
}

bool CardEntryReader::entry(unsigned n, const std::string& name, std::span<const std::string_view> parts,
                            std::string_view text, std::string& why) {
    // A second part starting with the port prefix makes a link entry whatever the count of parts,
    // e.g. "card1.port11.addr05"; otherwise only two parts, such as "card2.irq", can name a card
    // key.
    if (parts.size() >= 2 && parts[1].starts_with(kPortPart)) return linkEntry(n, name, parts, text, why);
    if (parts.size() == 2) {
        if (const auto* row = findRow(kCardKeys, parts[1])) return cardEntry(n, *row, text, why);
    }
    why = "not an entry of a terminal description";
    return false;
}

CardEntryReader::CardDraft& CardEntryReader::useCard(unsigned n) {
    CardDraft& draft = cards_[n];
    if (!draft.used) {
        draft.used = true;
        // No defaults that only suit one kind of card.
        draft.card.ioBase = 0;
        // Set on the first entry of the card only, so later ioBase or irq entries of this card
        // overwrite them.
        draft.card.irq = 7;
    }
    return draft;
}

bool CardEntryReader::cardEntry(unsigned n, const KeyRow<CardKey>& row, std::string_view text,
                                std::string& why) {
    CardDraft& draft = useCard(n);
    // Only the Kind and Firmware rows are choices; every other key passes an empty span, which
    // convert ignores for the other types.
    std::span<const std::string_view> choices;
    if (row.key == CardKey::Kind) choices = kCardKinds;
    if (row.key == CardKey::Firmware) choices = kFirmwareModels;
    EntryValue v;
    if (!convert(row.type, row.min, row.max, choices, text, v, why)) return false;
    // Recorded before the switch and never checked for repeats: a key given twice keeps the last
    // value, and finish only asks whether it was given.
    draft.given.insert(row.key);
    sim::MachineDescription::Card& c = draft.card;
    switch (row.key) {
        case CardKey::Kind:
            // The choice index maps by position, so kCardKinds must list the Isa,
            // identification-port and option-select names in that order; index 2 and anything
            // above fall to OptionSelect.
            c.kind = v.choice == 0   ? sim::CardKind::Isa
                     : v.choice == 1 ? sim::CardKind::IdentificationPort
                                     : sim::CardKind::OptionSelect;
            break;
        case CardKey::IoBase:
            c.ioBase = static_cast<uint16_t>(v.number);
            break;
        case CardKey::AdapterId:
            c.adapterId = static_cast<uint16_t>(v.number);
            break;
        case CardKey::Slot:
            c.slot = v.number;
            break;
        case CardKey::Window:
            c.window = v.number;
            break;
        case CardKey::Irq:
            c.irq = v.number;
            break;
        case CardKey::SelfTestMs:
            c.selfTestMs = v.number;
            break;
        case CardKey::NeverReady:
            c.neverReady = v.boolean;
            break;
        case CardKey::WindowMappable:
            c.windowMappable = v.boolean;
            break;
        case CardKey::Firmware:
            // Same positional mapping over kFirmwareModels: 0 is None, 1 Loopback, any other index
            // Sio.
            draft.firmware = v.choice == 0   ? CardFirmwareModel::None
                             : v.choice == 1 ? CardFirmwareModel::Loopback
                                             : CardFirmwareModel::Sio;
            break;
        case CardKey::Nvram:
            c.nvram.present = v.boolean;
            break;
        case CardKey::NvramAddress:
            c.nvram.address = v.number;
            break;
        case CardKey::NvramSize:
            c.nvram.size = v.number;
            break;
        case CardKey::NvramFile:
            // The entry gives only a name; the path kept is that name joined to stateDir_.
            c.nvram.file = (stateDir_ / v.text).string();
            break;
        case CardKey::MachineId:
            c.nvram.machineId = v.text;
            break;
        case CardKey::SioSelfTestMs:
            draft.sio.settings.selfTestMs = v.number;
            // The first SIO-only entry is remembered by its whole name so that finishLink can name
            // it when the card's firmware turns out not to be sio.
            if (draft.sioEntry.empty())
                draft.sioEntry = "card" + std::to_string(n) + "." + std::string(row.name);
            break;
    }
    return true;
}

// "cardN.portP.addrA: model" and "cardN.portP.addrA.script: words".
static_assert(kLinkDeviceModels.size() == static_cast<size_t>(LinkDeviceModel::Drawer) + 1);
// The static_assert above ties one model name to each LinkDeviceModel up to Drawer, so the choice
// index below can be cast straight to the enum. Parts are "cardN", "portP", "addrA" and an
// optional script part; any other fourth part, or a fifth, is refused.
bool CardEntryReader::linkEntry(unsigned n, const std::string& name, std::span<const std::string_view> parts,
                                std::string_view text, std::string& why) {
    uint8_t port = 0;
    uint8_t address = 0;
    if (!linkPort(parts[1], port)) {
        why = "the card's ports are port11 and port22";
        return false;
    }
    if (parts.size() < 3 || !linkAddress(parts[2], address)) {
        why = "a device's address is addr and two hex digits, 01-7F, not 7A (the card's own)";
        return false;
    }
    if (parts.size() > 4 || (parts.size() == 4 && parts[3] != kScriptPart)) {
        why = "not an entry of a terminal description";
        return false;
    }
    CardDraft& card = useCard(n);
    // Keyed by port in the high byte and address in the low one: port 0x22 with address 0x05 gives
    // 0x2205, so the map orders devices by port, then address. operator[] creates the draft on the
    // first entry of either kind.
    DeviceDraft& draft = card.devices[static_cast<uint16_t>(port << 8 | address)];
    draft.device.port = port;
    draft.device.address = address;
    const bool script = parts.size() == 4;
    // The model entry and the script entry of one device fill separate names, so they may come in
    // either order, but a second entry of the same kind for the same port and address is refused
    // with the first one's name.
    const std::string& earlier = script ? draft.scriptName : draft.name;
    if (!earlier.empty()) {
        why = "the same device as " + earlier;
        return false;
    }
    if (script) {
        // The name is stored only after the text converts, so a refused script or model leaves its
        // slot free for a later entry.
        if (!readLinkScript(text, draft.device.script, why)) return false;
        draft.scriptName = name;
    } else {
        EntryValue v;
        if (!convert(ValueType::Choice, 0, 0, kLinkDeviceModels, text, v, why)) return false;
        draft.device.model = static_cast<LinkDeviceModel>(v.choice);
        draft.name = name;
    }
    // Any link entry counts as SIO-only, so a device described on a card without the sio firmware
    // is refused in finishLink.
    if (card.sioEntry.empty()) card.sioEntry = name;
    return true;
}

bool CardEntryReader::finish(TerminalDescription& out, std::string& error) const {
    unsigned last = 0;
    for (unsigned n = 1; n <= kMaxCards; ++n) {
        // Finds the highest card number used; a gap below it is an error, e.g. card1 and card3
        // given reports card2 missing.
        if (cards_[n].used) last = n;
    }
    for (unsigned n = 1; n <= last; ++n) {
        const std::string card = "card" + std::to_string(n);
        const CardDraft& draft = cards_[n];
        if (!draft.used) {
            error = card + ": missing (cards are numbered without gaps, and card" + std::to_string(last) +
                    " is given)";
            return false;
        }
        // Kind is always required; the kind-specific keys are added only when kind was given,
        // since otherwise draft.card.kind is not one the description chose.
        std::vector<CardKey> required = {CardKey::Kind};
        if (draft.given.count(CardKey::Kind) != 0) {
            switch (draft.card.kind) {
                case sim::CardKind::Isa:
                    required.push_back(CardKey::IoBase);
                    break;
                case sim::CardKind::IdentificationPort:
                    required.insert(required.end(), {CardKey::IoBase, CardKey::AdapterId});
                    break;
                case sim::CardKind::OptionSelect:
                    required.insert(required.end(), {CardKey::Slot, CardKey::AdapterId});
                    break;
            }
        }
        for (CardKey key : required) {
            if (draft.given.count(key) != 0) continue;
            // The row is looked up only for its name in the message, "card2.<key>: missing"; the
            // first missing key ends finish.
            for (const auto& row : kCardKeys) {
                if (row.key == key) error = card + "." + std::string(row.name) + ": missing";
            }
            return false;
        }
        // Cards checked earlier are already appended to out when a later one fails, so out is only
        // complete after true. The three vectors grow together, one element per card, so index i
        // of each describes the same card.
        if (!finishLink(card, draft, out, error)) return false;
        out.machine.cards.push_back(draft.card);
        out.firmware.push_back(draft.firmware);
    }
    return true;
}

// The card's SIO entries: only with the SIO firmware, and no script without its device.
bool CardEntryReader::finishLink(const std::string& card, const CardDraft& draft, TerminalDescription& out,
                                 std::string& error) {
    if (!draft.sioEntry.empty() && draft.firmware != CardFirmwareModel::Sio) {
        error = draft.sioEntry + ": only for a card whose firmware is sio (" + card + ".firmware)";
        return false;
    }
    // Every card gets an SioCardDescription, with no devices when none were described, which keeps
    // out.sio aligned with the cards.
    SioCardDescription sio = draft.sio;
    for (const auto& [key, device] : draft.devices) {
        // A script whose device has no model entry leaves name empty; the error then names the
        // script entry.
        if (device.name.empty()) {
            error = device.scriptName + ": no device is described at this address";
            return false;
        }
        sio.devices.push_back(device.device);
    }
    out.sio.push_back(std::move(sio));
    return true;
}

}  // namespace kivsim::termdesc
