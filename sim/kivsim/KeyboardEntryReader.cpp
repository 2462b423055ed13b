/*
 * Applies one POS keyboard's entries to a description that starts as the constructor's default,
 * remembering whether a presence entry said none and which entry first described the keyboard;
 * finish then copies the result and settles presence from those two.
 */
#include "sim/kivsim/KeyboardEntryReader.h"

#include "sim/kivsim/EntryValue.h"
#include "sim/kivsim/TerminalKeys.h"

namespace kivsim::termdesc {

bool KeyboardEntryReader::entry(const std::string& name, std::span<const std::string_view> key,
                                std::string_view text, std::string& why) {
    EntryValue v;
    if (key.empty()) {
        // Position 0 of kKeyboardPresence means present and any other choice absent; a later
        // presence entry overrides an earlier one.
        if (!convert(ValueType::Choice, 0, 0, kKeyboardPresence, text, v, why)) return false;
        keyboard_.present = v.choice == 0;
        saidNone_ = !keyboard_.present;
        return true;
    }
    const KeyRow<KeyboardKey>* row = key.size() == 1 ? findRow(kKeyboardKeys, key[0]) : nullptr;
    if (row == nullptr) {
        why = "not an entry of a terminal description";
        return false;
    }
    // kKeyboardOpens is passed for every row, but only a Choice row reads it.
    if (!convert(row->type, row->min, row->max, kKeyboardOpens, text, v, why)) return false;
    if (describedBy_.empty()) describedBy_ = name;
    sim::PosKeyboardDescription& k = keyboard_;
    switch (row->key) {
        case KeyboardKey::Id:
            k.keyboardId = static_cast<uint16_t>(v.number);
            break;
        case KeyboardKey::Variant:
            k.variant = static_cast<uint16_t>(v.number);
            break;
        case KeyboardKey::Reader:
            k.readerType = static_cast<uint16_t>(v.number);
            break;
        case KeyboardKey::EcLevel:
            k.ecLevel = static_cast<uint8_t>(v.number);
            break;
        case KeyboardKey::Open:
            // Choice index 1 makes opening fail; index 0 leaves it working.
            k.openFails = v.choice == 1;
            break;
        case KeyboardKey::NeedsCode:
            // Inverted: an entry saying the keyboard needs code marks its code as not current.
            k.codeCurrent = !v.boolean;
            break;
        case KeyboardKey::CodePolls:
            k.codeUpdatePolls = static_cast<uint16_t>(v.number);
            break;
    }
    return true;
}

bool KeyboardEntryReader::finish(const std::string& name, sim::PosKeyboardDescription& out,
                                 std::string& error) const {
    out = keyboard_;
    // With no keyed entry the keyboard stays as the default or as a presence entry set it; with
    // one, the keyboard is forced present, unless a none was said, which is refused.
    if (describedBy_.empty()) return true;
    if (saidNone_) {
        error = name + ": \"none\", yet " + describedBy_ + " describes it";
        return false;
    }
    out.present = true;
    return true;
}

}  // namespace kivsim::termdesc
