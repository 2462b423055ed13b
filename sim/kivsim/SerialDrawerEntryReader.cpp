/*
 * Takes the serial drawer's entries one at a time into drawer_. It remembers whether "none" was
 * said and which entry first set a key, and finish() copies the result out and settles presence
 * from both.
 */
#include "sim/kivsim/SerialDrawerEntryReader.h"

#include "sim/kivsim/EntryValue.h"
#include "sim/kivsim/TerminalKeys.h"

namespace kivsim::termdesc {

bool SerialDrawerEntryReader::entry(const std::string& name, std::span<const std::string_view> key,
                                    std::string_view text, std::string& why) {
    SerialDrawerDescription& d = drawer_;
    EntryValue v;
    if (key.empty()) {
        if (!convert(ValueType::Choice, 0, 0, kKeyboardPresence, text, v, why)) return false;
        // Choice 0 is present, any other is none; a later presence entry overrides an earlier one,
        // including saidNone_.
        d.present = v.choice == 0;
        saidNone_ = !d.present;
        return true;
    }
    // Only one-level keys are known; "serialDrawer.a.b" finds no row.
    const KeyRow<SerialDrawerKey>* row = key.size() == 1 ? findRow(kSerialDrawerKeys, key[0]) : nullptr;
    if (row == nullptr) {
        why = "not an entry of a terminal description";
        return false;
    }
    if (!convert(row->type, row->min, row->max, {}, text, v, why)) return false;
    // Only the first describing entry is kept, and it is the one named in finish()'s error.
    if (describedBy_.empty()) describedBy_ = name;
    switch (row->key) {
        case SerialDrawerKey::Port:
            d.port = v.number;
            break;
        case SerialDrawerKey::Drawers:
            d.drawers = v.number;
            break;
        case SerialDrawerKey::DelayMs:
            d.delayMs = v.number;
            break;
    }
    return true;
}

bool SerialDrawerEntryReader::finish(SerialDrawerDescription& out, std::string& error) const {
    out = drawer_;
    // With no key given, presence is exactly what the presence entry said, or the default.
    if (describedBy_.empty()) return true;
    if (saidNone_) {
        error = std::string(kSerialDrawerSection) + ": \"none\", yet " + describedBy_ + " describes it";
        return false;
    }
    out.present = true;
    return true;
}

}  // namespace kivsim::termdesc
