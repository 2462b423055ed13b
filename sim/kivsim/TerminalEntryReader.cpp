/*
 * Applies the "terminal." entries of a terminal description to a TerminalDescription. entry()
 * picks the table row from the name's parts and routes it to terminalEntry() or registerEntry().
 * Each one checks and converts the text with convert() and writes the result into the
 * description's machine or its registry strings, or fails with a reason in `why`.
 */
#include "sim/kivsim/TerminalEntryReader.h"

#include "sim/kivsim/EntryValue.h"

namespace kivsim::termdesc {

namespace {

// Two upper-case hex digits of the low byte only: 0x7F gives "7F", and 0x140 gives "40".
std::string hex2(uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

}  // namespace

// One part names a terminal key ("terminal.modelByte"), two parts a bank and a register
// ("terminal.cmos.1A"). Any other count, or a name in neither table, ends at the shared refusal
// below.
bool TerminalEntryReader::entry(std::span<const std::string_view> parts, std::string_view text,
                                std::string& why) {
    if (parts.size() == 1) {
        if (const auto* row = findRow(kTerminalKeys, parts[0])) return terminalEntry(*row, text, why);
    } else if (parts.size() == 2) {
        if (const auto* bank = findRow(kRegisterBanks, parts[0]))
            return registerEntry(*bank, parts[1], text, why);
    }
    why = "not an entry of a terminal description";
    return false;
}

bool TerminalEntryReader::terminalEntry(const KeyRow<TerminalKey>& row, std::string_view text,
                                        std::string& why) {
    EntryValue v;
    // The row's type and its min/max go to convert(). The narrowing casts below rely on those
    // table bounds fitting each field's width, for example systemBoardId's 0..0xFFFF in a
    // uint16_t.
    if (!convert(row.type, row.min, row.max, {}, text, v, why)) return false;
    sim::MachineDescription& m = description_.machine;
    switch (row.key) {
        case TerminalKey::BiosIdByte:
            m.biosIdByte = static_cast<uint8_t>(v.number);
            break;
        case TerminalKey::ModelByte:
            m.modelByte = static_cast<uint8_t>(v.number);
            break;
        case TerminalKey::OptionSelectBus:
            m.optionSelectBus = v.boolean;
            break;
        case TerminalKey::SystemBoardId:
            m.systemBoardId = static_cast<uint16_t>(v.number);
            break;
        case TerminalKey::Identifier:
            description_.identifier = v.text;
            break;
        case TerminalKey::Ioaddr:
            description_.ioaddr = v.text;
            break;
        case TerminalKey::BoardRegisters:
            m.boardRegisters = v.boolean;
            break;
    }
    return true;
}

bool TerminalEntryReader::registerEntry(const BankRow& bank, std::string_view reg, std::string_view text,
                                        std::string& why) {
    uint32_t index = 0;
    // A register outside the bank's range is refused with the range spelled out. For cmosExtended
    // (0x40..0x7F) the message reads "registers are two hex digits, 40-7F".
    if (!registerNumber(reg, index) || index < bank.first || index > bank.last) {
        why = "registers are two hex digits, " + hex2(bank.first) + "-" + hex2(bank.last);
        return false;
    }
    EntryValue v;
    // Every register takes one byte, whatever the bank.
    if (!convert(ValueType::Number, 0, 0xFF, {}, text, v, why)) return false;
    const auto byte = static_cast<uint8_t>(v.number);
    sim::MachineDescription& m = description_.machine;
    switch (bank.bank) {
        case RegisterBank::Cmos:
            m.cmos[index] = byte;
            break;
        case RegisterBank::CmosExtended:
            // Only this bank starts above zero, so its array is indexed from its first register:
            // register 0x45 lands in cmosExtended[5].
            m.cmosExtended[index - bank.first] = byte;
            break;
        case RegisterBank::BoardPrimary:
            m.boardPrimary[index] = byte;
            break;
        case RegisterBank::BoardAux:
            m.boardAux[index] = byte;
            break;
    }
    return true;
}

}  // namespace kivsim::termdesc
