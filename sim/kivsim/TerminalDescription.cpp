#include "sim/kivsim/TerminalDescription.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "platform/base/RegularFile.h"
#include "platform/base/ResourceDatabase.h"
#include "sim/kivsim/TerminalKeys.h"

namespace kivsim {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

bool parseNumber(std::string_view text, uint32_t& out) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One value converted by its row.
struct Value {
    uint32_t number = 0;
    bool boolean = false;
    std::string text;
    size_t choice = 0;
};

bool convert(ValueType type, uint32_t min, uint32_t max, std::span<const std::string_view> choices,
             std::string_view text, Value& out, std::string& why) {
    switch (type) {
        case ValueType::Number:
            if (!parseNumber(text, out.number)) {
                why = quoted(text) + " is not a number";
                return false;
            }
            if (out.number < min || out.number > max) {
                why = quoted(text) + " is not within " + std::to_string(min) + "-" + std::to_string(max);
                return false;
            }
            return true;
        case ValueType::Boolean:
            if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "false")) {
                out.boolean = equalsIgnoringCase(text, "true");
                return true;
            }
            why = quoted(text) + " is neither true nor false";
            return false;
        case ValueType::Text:
            if (text.size() > max) {
                why = "longer than " + std::to_string(max) + " characters";
                return false;
            }
            if (std::any_of(text.begin(), text.end(), [](char c) { return c < ' ' || c > '~'; })) {
                why = "holds a character that is not printable";
                return false;
            }
            out.text = std::string(text);
            return true;
        case ValueType::FileName: {
            const bool plain =
                !text.empty() && text.size() <= max && text.front() != '.' &&
                std::all_of(text.begin(), text.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
                });
            if (!plain) {
                why = quoted(text) + " is not a plain file name of the state directory";
                return false;
            }
            out.text = std::string(text);
            return true;
        }
        case ValueType::Choice:
            for (size_t i = 0; i < choices.size(); ++i) {
                if (text == choices[i]) {
                    out.choice = i;
                    return true;
                }
            }
            why = quoted(text) + " is none of";
            for (std::string_view choice : choices) why += " " + std::string(choice);
            return false;
    }
    return false;
}

template <class Row, size_t N>
const Row* findRow(const std::array<Row, N>& rows, std::string_view name) {
    for (const Row& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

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

// "card1" .. "card8": the number, else 0.
unsigned cardNumber(std::string_view part) {
    if (part.size() != 5 || !part.starts_with("card")) return 0;
    const char digit = part[4];
    return digit >= '1' && digit <= static_cast<char>('0' + kMaxCards) ? static_cast<unsigned>(digit - '0')
                                                                       : 0;
}

// A register number: two hexadecimal digits.
bool registerNumber(std::string_view part, uint32_t& out) {
    return part.size() == 2 &&
           std::all_of(part.begin(), part.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
           parseNumber("0x" + std::string(part), out);
}

struct KeyboardDraft {
    sim::PosKeyboardDescription keyboard;
    bool saidNone = false;
    std::string describedBy;  // the first entry that describes it
};

// "11" or "22" after "port": the port.
bool linkPort(std::string_view part, uint8_t& out) {
    if (!part.starts_with(kPortPart)) return false;
    part.remove_prefix(kPortPart.size());
    for (uint8_t port : kSioPorts) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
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
    if (value < kFirstLinkAddress || value > kLastLinkAddress || value == kCardOwnAddress) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

struct DeviceDraft {
    std::string name;        // the entry that describes the device; empty: none did
    std::string scriptName;  // the entry that gave its script
    LinkDeviceDescription device;
};

struct CardDraft {
    bool used = false;
    std::set<CardKey> given;
    sim::MachineDescription::Card card;
    CardFirmwareModel firmware = CardFirmwareModel::None;
    SioCardDescription sio;
    std::map<uint16_t, DeviceDraft> devices;  // by port << 8 | address
    std::string sioEntry;                     // an entry that only a card with the SIO firmware takes
};

class Reader {
  public:
    friend bool kivsim::parseLinkScript(std::string_view, sim::sio::LinkScript&, std::string&);

    explicit Reader(const std::filesystem::path& stateDir) : stateDir_(stateDir) {
        description_.machine.interruptDelivery = sim::InterruptController::Delivery::Thread;
        usbKeyboard_.keyboard.present = false;
    }

    std::optional<TerminalDescription> read(std::string_view text, std::string& error) {
        std::vector<std::string> names;
        if (!scanLines(text, names, error)) return std::nullopt;
        const auto entries = ResourceDatabase::FromText(text).Entries();
        // Every line must have come through the resource manager under the name it was written with.
        std::set<std::string> seen;
        for (const auto& entry : entries) seen.insert(entry.first);
        for (const std::string& name : names) {
            const std::string expected = name.front() == '*' || name.front() == '.' ? name : "." + name;
            if (seen.count(expected) == 0) {
                error = name + ": not a resource name the resource manager reads as written";
                return std::nullopt;
            }
        }
        for (const auto& [rawName, rawValue] : entries) {
            const std::string name = rawName.front() == '.' ? rawName.substr(1) : rawName;
            std::string why;
            if (!entry(name, trim(rawValue), why)) {
                error = name + ": " + why;
                return std::nullopt;
            }
        }
        if (!finishCards(error)) return std::nullopt;
        if (!finishKeyboard(planarKeyboard_,
                            std::string(kPlanarSection) + "." + std::string(kPlanarKeyboardPart),
                            description_.planarKeyboard, error) ||
            !finishKeyboard(usbKeyboard_, std::string(kUsbKeyboardSection), description_.usbKeyboard,
                            error)) {
            return std::nullopt;
        }
        auto usb = usbTree_.finish(error);
        if (!usb) return std::nullopt;
        description_.usb = std::move(*usb);
        if (!finishSerialDrawer(error)) return std::nullopt;
        return std::move(description_);
    }

  private:
    static bool scanLines(std::string_view text, std::vector<std::string>& names, std::string& error) {
        std::set<std::string> unique;
        size_t number = 0;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++number;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::string where = "line " + std::to_string(number) + ": ";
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

    bool entry(const std::string& name, std::string_view value, std::string& why) {
        if (name.find('*') != std::string::npos) {
            why = "loose bindings ('*') are not allowed in a terminal description";
            return false;
        }
        const std::vector<std::string_view> parts = split(name);
        if (parts[0] == "terminal") {
            if (parts.size() == 2) {
                if (const auto* row = findRow(kTerminalKeys, parts[1]))
                    return terminalEntry(*row, value, why);
            } else if (parts.size() == 3) {
                if (const auto* bank = findRow(kRegisterBanks, parts[1]))
                    return registerEntry(*bank, parts[2], value, why);
            }
        } else if (const unsigned n = cardNumber(parts[0]); n != 0) {
            if (parts.size() >= 2 && parts[1].starts_with(kPortPart))
                return linkEntry(n, name, parts, value, why);
            if (parts.size() == 2) {
                if (const auto* row = findRow(kCardKeys, parts[1])) return cardEntry(n, *row, value, why);
            }
        } else if (parts[0] == kPlanarSection && parts.size() >= 2 && parts[1] == kPlanarKeyboardPart) {
            return keyboardEntry(planarKeyboard_, name, std::span(parts).subspan(2), value, why);
        } else if (parts[0] == kUsbKeyboardSection) {
            return keyboardEntry(usbKeyboard_, name, std::span(parts).subspan(1), value, why);
        } else if (parts[0] == "usb") {
            return usbTree_.entry(std::vector<std::string_view>(parts.begin() + 1, parts.end()), value, why);
        } else if (parts[0] == kSerialDrawerSection) {
            return serialDrawerEntry(name, std::span(parts).subspan(1), value, why);
        } else if (std::find(kReservedSections.begin(), kReservedSections.end(), parts[0]) !=
                   kReservedSections.end()) {
            why = "kept for a later version, not described yet";
            return false;
        }
        why = "not an entry of a terminal description";
        return false;
    }

    bool terminalEntry(const KeyRow<TerminalKey>& row, std::string_view text, std::string& why) {
        Value v;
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

    bool registerEntry(const BankRow& bank, std::string_view reg, std::string_view text, std::string& why) {
        uint32_t index = 0;
        if (!registerNumber(reg, index) || index < bank.first || index > bank.last) {
            why = "registers are two hex digits, " + hex2(bank.first) + "-" + hex2(bank.last);
            return false;
        }
        Value v;
        if (!convert(ValueType::Number, 0, 0xFF, {}, text, v, why)) return false;
        const auto byte = static_cast<uint8_t>(v.number);
        sim::MachineDescription& m = description_.machine;
        switch (bank.bank) {
            case RegisterBank::Cmos:
                m.cmos[index] = byte;
                break;
            case RegisterBank::CmosExtended:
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

    CardDraft& useCard(unsigned n) {
        CardDraft& draft = cards_[n];
        if (!draft.used) {
            draft.used = true;
            // No defaults that only suit one kind of card.
            draft.card.ioBase = 0;
            draft.card.irq = 7;
        }
        return draft;
    }

    bool cardEntry(unsigned n, const KeyRow<CardKey>& row, std::string_view text, std::string& why) {
        CardDraft& draft = useCard(n);
        std::span<const std::string_view> choices;
        if (row.key == CardKey::Kind) choices = kCardKinds;
        if (row.key == CardKey::Firmware) choices = kFirmwareModels;
        Value v;
        if (!convert(row.type, row.min, row.max, choices, text, v, why)) return false;
        draft.given.insert(row.key);
        sim::MachineDescription::Card& c = draft.card;
        switch (row.key) {
            case CardKey::Kind:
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
                c.nvram.file = (stateDir_ / v.text).string();
                break;
            case CardKey::MachineId:
                c.nvram.machineId = v.text;
                break;
            case CardKey::SioSelfTestMs:
                draft.sio.settings.selfTestMs = v.number;
                if (draft.sioEntry.empty())
                    draft.sioEntry = "card" + std::to_string(n) + "." + std::string(row.name);
                break;
        }
        return true;
    }

    // "cardN.portP.addrA: model" and "cardN.portP.addrA.script: words".
    static_assert(kLinkDeviceModels.size() == static_cast<size_t>(LinkDeviceModel::Drawer) + 1);
    bool linkEntry(unsigned n, const std::string& name, std::span<const std::string_view> parts,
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
        DeviceDraft& draft = card.devices[static_cast<uint16_t>(port << 8 | address)];
        draft.device.port = port;
        draft.device.address = address;
        const bool script = parts.size() == 4;
        const std::string& earlier = script ? draft.scriptName : draft.name;
        if (!earlier.empty()) {
            why = "the same device as " + earlier;
            return false;
        }
        if (script) {
            if (!scriptEntry(text, draft.device.script, why)) return false;
            draft.scriptName = name;
        } else {
            Value v;
            if (!convert(ValueType::Choice, 0, 0, kLinkDeviceModels, text, v, why)) return false;
            draft.device.model = static_cast<LinkDeviceModel>(v.choice);
            draft.name = name;
        }
        if (card.sioEntry.empty()) card.sioEntry = name;
        return true;
    }

    static bool scriptEntry(std::string_view text, sim::sio::LinkScript& script, std::string& why) {
        std::set<ScriptWord> seen;
        size_t at = 0;
        for (;;) {
            const size_t begin = text.find_first_not_of(kBlanks, at);
            if (begin == std::string_view::npos) break;
            const size_t end = std::min(text.find_first_of(kBlanks, begin), text.size());
            const std::string_view word = text.substr(begin, end - begin);
            at = end;
            const size_t equals = word.find('=');
            const std::string_view wordName = word.substr(0, equals);
            const KeyRow<ScriptWord>* row = findRow(kScriptWords, wordName);
            if (row == nullptr) {
                why = quoted(word) + " is not a script word; they are";
                for (const auto& r : kScriptWords)
                    why += " " + std::string(r.name) + (r.type == ValueType::Number ? "=N" : "");
                return false;
            }
            if (!seen.insert(row->key).second) {
                why = quoted(wordName) + " given twice";
                return false;
            }
            Value v;
            if (row->type == ValueType::Boolean) {
                if (equals != std::string_view::npos) {
                    why = quoted(word) + ": " + std::string(wordName) + " takes no value";
                    return false;
                }
            } else if (equals == std::string_view::npos) {
                why = quoted(word) + " needs a value: " + std::string(wordName) + "=N";
                return false;
            } else if (std::string inner;
                       !convert(row->type, row->min, row->max, {}, word.substr(equals + 1), v, inner)) {
                why = std::string(wordName) + ": " + inner;
                return false;
            }
            switch (row->key) {
                case ScriptWord::Silent:
                    script.silent = true;
                    break;
                case ScriptWord::DmAtStart:
                    script.dmAtStart = true;
                    break;
                case ScriptWord::AckDelayMs:
                    script.ackDelayMs = v.number;
                    break;
                case ScriptWord::LoseHostFrames:
                    script.loseHostFrames = v.number;
                    break;
                case ScriptWord::LoseAnswers:
                    script.loseAnswers = v.number;
                    break;
                case ScriptWord::DuplicateAnswers:
                    script.duplicateAnswers = v.number;
                    break;
                case ScriptWord::CorruptHostFrames:
                    script.corruptHostFrames = v.number;
                    break;
                case ScriptWord::ResendMs:
                    script.resendMs = v.number;
                    break;
            }
        }
        if (seen.empty()) {
            why = "names no script word";
            return false;
        }
        return true;
    }

    // "<keyboard>: present|none" when `key` is empty, else "<keyboard>.<key>: value".
    static bool keyboardEntry(KeyboardDraft& draft, const std::string& name,
                              std::span<const std::string_view> key, std::string_view text,
                              std::string& why) {
        Value v;
        if (key.empty()) {
            if (!convert(ValueType::Choice, 0, 0, kKeyboardPresence, text, v, why)) return false;
            draft.keyboard.present = v.choice == 0;
            draft.saidNone = !draft.keyboard.present;
            return true;
        }
        const KeyRow<KeyboardKey>* row = key.size() == 1 ? findRow(kKeyboardKeys, key[0]) : nullptr;
        if (row == nullptr) {
            why = "not an entry of a terminal description";
            return false;
        }
        if (!convert(row->type, row->min, row->max, kKeyboardOpens, text, v, why)) return false;
        if (draft.describedBy.empty()) draft.describedBy = name;
        sim::PosKeyboardDescription& k = draft.keyboard;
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
                k.openFails = v.choice == 1;
                break;
            case KeyboardKey::NeedsCode:
                k.codeCurrent = !v.boolean;
                break;
            case KeyboardKey::CodePolls:
                k.codeUpdatePolls = static_cast<uint16_t>(v.number);
                break;
        }
        return true;
    }

    static bool finishKeyboard(const KeyboardDraft& draft, const std::string& name,
                               sim::PosKeyboardDescription& out, std::string& error) {
        out = draft.keyboard;
        if (draft.describedBy.empty()) return true;
        if (draft.saidNone) {
            error = name + ": \"none\", yet " + draft.describedBy + " describes it";
            return false;
        }
        out.present = true;
        return true;
    }

    // "serialDrawer: present|none" when `key` is empty, else "serialDrawer.<key>: value".
    bool serialDrawerEntry(const std::string& name, std::span<const std::string_view> key,
                           std::string_view text, std::string& why) {
        SerialDrawerDescription& d = description_.serialDrawer;
        Value v;
        if (key.empty()) {
            if (!convert(ValueType::Choice, 0, 0, kKeyboardPresence, text, v, why)) return false;
            d.present = v.choice == 0;
            serialDrawerSaidNone_ = !d.present;
            return true;
        }
        const KeyRow<SerialDrawerKey>* row = key.size() == 1 ? findRow(kSerialDrawerKeys, key[0]) : nullptr;
        if (row == nullptr) {
            why = "not an entry of a terminal description";
            return false;
        }
        if (!convert(row->type, row->min, row->max, {}, text, v, why)) return false;
        if (serialDrawerDescribedBy_.empty()) serialDrawerDescribedBy_ = name;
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

    bool finishSerialDrawer(std::string& error) {
        if (serialDrawerDescribedBy_.empty()) return true;
        if (serialDrawerSaidNone_) {
            error = std::string(kSerialDrawerSection) + ": \"none\", yet " + serialDrawerDescribedBy_ +
                    " describes it";
            return false;
        }
        description_.serialDrawer.present = true;
        return true;
    }

    bool finishCards(std::string& error) {
        unsigned last = 0;
        for (unsigned n = 1; n <= kMaxCards; ++n) {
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
                for (const auto& row : kCardKeys) {
                    if (row.key == key) error = card + "." + std::string(row.name) + ": missing";
                }
                return false;
            }
            if (!finishLink(card, draft, error)) return false;
            description_.machine.cards.push_back(draft.card);
            description_.firmware.push_back(draft.firmware);
        }
        return true;
    }

    // The card's SIO entries: only with the SIO firmware, and no script without its device.
    bool finishLink(const std::string& card, const CardDraft& draft, std::string& error) {
        if (!draft.sioEntry.empty() && draft.firmware != CardFirmwareModel::Sio) {
            error = draft.sioEntry + ": only for a card whose firmware is sio (" + card + ".firmware)";
            return false;
        }
        SioCardDescription sio = draft.sio;
        for (const auto& [key, device] : draft.devices) {
            if (device.name.empty()) {
                error = device.scriptName + ": no device is described at this address";
                return false;
            }
            sio.devices.push_back(device.device);
        }
        description_.sio.push_back(std::move(sio));
        return true;
    }

    static std::string hex2(uint32_t value) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
    }

    const std::filesystem::path stateDir_;
    TerminalDescription description_;
    std::array<CardDraft, kMaxCards + 1> cards_;
    KeyboardDraft planarKeyboard_;
    KeyboardDraft usbKeyboard_;
    sim::SimUsbTreeReader usbTree_;
    bool serialDrawerSaidNone_ = false;
    std::string serialDrawerDescribedBy_;  // the first entry that describes the serial drawer
};

}  // namespace

bool parseLinkScript(std::string_view words, sim::sio::LinkScript& script, std::string& why) {
    script = {};
    return Reader::scriptEntry(words, script, why);
}

std::optional<TerminalDescription> parseTerminalDescription(std::string_view text,
                                                            const std::filesystem::path& stateDir,
                                                            std::string& error) {
    if (text.size() > kMaxDescriptionBytes) {
        error = "longer than " + std::to_string(kMaxDescriptionBytes) + " bytes";
        return std::nullopt;
    }
    return Reader(stateDir).read(text, error);
}

std::optional<TerminalDescription> readTerminalDescription(const std::filesystem::path& file,
                                                           const std::filesystem::path& stateDir,
                                                           std::string& error) {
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
