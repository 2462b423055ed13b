// The terminal description read: its lines checked, its entries taken from the resource manager, each
// handed to the reader of its family (EntryValue.h names them), and the description made once all are
// read.
#include "sim/kivsim/TerminalDescription.h"

#include <algorithm>
#include <set>
#include <span>

#include "platform/base/RegularFile.h"
#include "platform/base/ResourceDatabase.h"
#include "sim/kivsim/CardEntryReader.h"
#include "sim/kivsim/EntryValue.h"
#include "sim/kivsim/KeyboardEntryReader.h"
#include "sim/kivsim/LinkScriptWords.h"
#include "sim/kivsim/SerialDrawerEntryReader.h"
#include "sim/kivsim/TerminalEntryReader.h"
#include "sim/kivsim/TerminalKeys.h"

namespace kivsim {

namespace termdesc {

namespace {

// Cuts a dotted name at every '.', keeping empty parts, e.g. "card1.port11.addr20" gives {"card1",
// "port11", "addr20"} and "a..b" gives {"a", "", "b"}; an empty name gives one empty part, so the
// caller's parts[0] always exists.
std::vector<std::string_view> split(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        parts.push_back(
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Builds one description: entries go to the reader of their family, and each reader's finish runs
// only after all entries are in. read moves description_ out, so a Reader is used for one read
// only.
class Reader {
  public:
    explicit Reader(const std::filesystem::path& stateDir) : cards_(stateDir) {
        // Set before any entry is read.
        description_.machine.interruptDelivery = sim::InterruptController::Delivery::Thread;
    }

    // Checks the raw lines first, because only scanLines sees blank, comment, directive, continued
    // and repeated lines. Then the resource manager parses the text, and each line name must come
    // back unchanged: a tight name returns with a leading '.', so "card1.irq" is looked for as
    // ".card1.irq".
    std::optional<TerminalDescription> read(std::string_view text, std::string& error) {
        std::vector<std::string> names;
        if (!scanLines(text, names, error)) return std::nullopt;
        const auto entries = ResourceDatabase::FromText(text).Entries();
        // Every line must have come through the resource manager under the name it was written with.
        std::set<std::string> seen;
        for (const auto& entry : entries) seen.insert(entry.first);
        for (const std::string& name : names) {
            // Names starting with '*' are looked for as written and get past this check; entry
            // refuses them later.
            const std::string expected = name.front() == '*' || name.front() == '.' ? name : "." + name;
            if (seen.count(expected) == 0) {
                error = name + ": not a resource name the resource manager reads as written";
                return std::nullopt;
            }
        }
        for (const auto& [rawName, rawValue] : entries) {
            // Drops the leading '.' the resource manager adds, so family readers see "card1.irq".
            const std::string name = rawName.front() == '.' ? rawName.substr(1) : rawName;
            std::string why;
            if (!entry(name, trim(rawValue), why)) {
                error = name + ": " + why;
                return std::nullopt;
            }
        }
        // Finishing comes after every entry so that checks spanning entries, such as required
        // ones, can run. The order is cards, planar keyboard, USB keyboard, USB tree, serial
        // drawer; the first failure ends the read with the error its reader set.
        if (!cards_.finish(description_, error)) return std::nullopt;
        if (!planarKeyboard_.finish(std::string(kPlanarSection) + "." + std::string(kPlanarKeyboardPart),
                                    description_.planarKeyboard, error) ||
            !usbKeyboard_.finish(std::string(kUsbKeyboardSection), description_.usbKeyboard, error)) {
            return std::nullopt;
        }
        auto usb = usbTree_.finish(error);
        if (!usb) return std::nullopt;
        description_.usb = std::move(*usb);
        if (!serialDrawer_.finish(description_.serialDrawer, error)) return std::nullopt;
        return std::move(description_);
    }

  private:
    // Counts lines from 1 for messages. A final newline does not add an empty line, because start
    // moves past text.size(). A trailing '\r' is dropped so CRLF text reads the same.
    static bool scanLines(std::string_view text, std::vector<std::string>& names, std::string& error) {
        std::set<std::string> unique;
        size_t number = 0;
        size_t start = 0;
        while (start < text.size()) {
            // For a last line without '\n', find gives npos and min turns it into text.size().
            const size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++number;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::string where = "line " + std::to_string(number) + ": ";
            // A NUL is checked before trimming, so one anywhere on the line, even in a comment,
            // refuses the text.
            if (line.find('\0') != std::string_view::npos) {
                error = where + "holds a NUL character";
                return false;
            }
            const std::string_view t = trim(line);
            if (t.empty() || t.front() == '!') continue;
            if (t.front() == '#') {
                error = where + "directives are not allowed in a terminal description";
                return false;
            }
            if (t.back() == '\\') {
                error = where + "continued lines are not allowed in a terminal description";
                return false;
            }
            const size_t colon = t.find(':');
            if (colon == std::string_view::npos) {
                error = where + "no ':' after the resource name";
                return false;
            }
            // The name is everything before the first ':', trimmed, so "card1.kind : isa" gives
            // "card1.kind" and later colons stay in the value.
            const std::string name(trim(t.substr(0, colon)));
            if (name.empty()) {
                error = where + "no resource name before the ':'";
                return false;
            }
            if (!unique.insert(name).second) {
                error = name + ": given twice (again on line " + std::to_string(number) + ")";
                return false;
            }
            names.push_back(name);
        }
        return true;
    }

    // One entry, handed to the reader of its family.
    bool entry(const std::string& name, std::string_view value, std::string& why) {
        // This catches any '*', wherever it is in the name.
        if (name.find('*') != std::string::npos) {
            why = "loose bindings ('*') are not allowed in a terminal description";
            return false;
        }
        // Chooses a family by the first part and passes the rest. The card reader gets the whole
        // name and all parts. A planar entry goes to the keyboard reader only when its second part
        // names the keyboard; other names fall through to the reserved check.
        const std::vector<std::string_view> parts = split(name);
        const std::span<const std::string_view> rest = std::span(parts).subspan(1);
        if (parts[0] == "terminal") {
            return terminal_.entry(rest, value, why);
        } else if (const unsigned n = CardEntryReader::cardNumber(parts[0]); n != 0) {
            return cards_.entry(n, name, parts, value, why);
        } else if (parts[0] == kPlanarSection && parts.size() >= 2 && parts[1] == kPlanarKeyboardPart) {
            return planarKeyboard_.entry(name, std::span(parts).subspan(2), value, why);
        } else if (parts[0] == kUsbKeyboardSection) {
            return usbKeyboard_.entry(name, rest, value, why);
        } else if (parts[0] == "usb") {
            // The USB tree reader takes its parts as a copied vector, not a span.
            return usbTree_.entry(std::vector<std::string_view>(parts.begin() + 1, parts.end()), value, why);
        } else if (parts[0] == kSerialDrawerSection) {
            return serialDrawer_.entry(name, rest, value, why);
        } else if (std::find(kReservedSections.begin(), kReservedSections.end(), parts[0]) !=
                   kReservedSections.end()) {
            why = "kept for a later version, not described yet";
            return false;
        }
        why = "not an entry of a terminal description";
        return false;
    }

    TerminalDescription description_;
    TerminalEntryReader terminal_{description_};
    CardEntryReader cards_;
    KeyboardEntryReader planarKeyboard_{sim::PosKeyboardDescription{}};
    KeyboardEntryReader usbKeyboard_{sim::PosKeyboardDescription{.present = false}};
    sim::SimUsbTreeReader usbTree_;
    SerialDrawerEntryReader serialDrawer_;
};

}  // namespace

}  // namespace termdesc

bool parseLinkScript(std::string_view words, sim::sio::LinkScript& script, std::string& why) {
    // Clearing first makes the script hold only the words given.
    script = {};
    return termdesc::readLinkScript(words, script, why);
}

std::optional<TerminalDescription> parseTerminalDescription(std::string_view text,
                                                            const std::filesystem::path& stateDir,
                                                            std::string& error) {
    // Text over the limit is refused before any line is scanned.
    if (text.size() > kMaxDescriptionBytes) {
        error = "longer than " + std::to_string(kMaxDescriptionBytes) + " bytes";
        return std::nullopt;
    }
    return termdesc::Reader(stateDir).read(text, error);
}

std::optional<TerminalDescription> readTerminalDescription(const std::filesystem::path& file,
                                                           const std::filesystem::path& stateDir,
                                                           std::string& error) {
    // The file is read with the same byte limit that parseTerminalDescription checks. A read
    // failure is reported through the file reader's own message.
    plat::RegularFile read = plat::RegularFile::read(file, kMaxDescriptionBytes);
    if (!read.ok()) {
        error = read.why();
        return std::nullopt;
    }
    error.clear();
    const std::string& text = read.text();
    return parseTerminalDescription(text, stateDir, error);
}

}  // namespace kivsim
