// The entries a terminal description may hold (TerminalDescription.h): each key, the kind of value it
// takes and its bounds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kivsim {

enum class ValueType {
    Number,    // decimal, or hexadecimal after "0x"
    Boolean,   // true or false
    Text,      // printable characters
    FileName,  // a plain file name: letters, digits, '.', '_', '-', not starting with '.'
    Choice,    // one of the key's words
};

enum class TerminalKey {
    BiosIdByte,
    ModelByte,
    OptionSelectBus,
    SystemBoardId,
    Identifier,
    Ioaddr,
    BoardRegisters,
};

enum class CardKey {
    Kind,
    IoBase,
    AdapterId,
    Slot,
    Window,
    Irq,
    SelfTestMs,
    NeverReady,
    WindowMappable,
    Firmware,
    Nvram,
    NvramAddress,
    NvramSize,
    NvramFile,
    MachineId,
    SioSelfTestMs,
};

// The words of a link device's script ("cardN.portP.addrA.script"), one per field of sim::sio::LinkScript.
enum class ScriptWord {
    Silent,
    DmAtStart,
    AckDelayMs,
    LoseHostFrames,
    LoseAnswers,
    DuplicateAnswers,
    CorruptHostFrames,
    ResendMs,
};

// The entries of a keyboard: "planar.keyboard.<key>" and "usbKeyboard.<key>".
enum class KeyboardKey {
    Id,
    Variant,
    Reader,
    EcLevel,
    Open,
    NeedsCode,
    CodePolls,
};

// Register banks given one register per entry: "terminal.<bank>.<register in hex>".
enum class RegisterBank {
    Cmos,
    CmosExtended,
    BoardPrimary,
    BoardAux,
};

template <class Key>
struct KeyRow {
    std::string_view name;
    Key key;
    ValueType type;
    uint32_t min;  // Number: bounds; Text, FileName: the longest length in max
    uint32_t max;
};

struct BankRow {
    std::string_view name;
    RegisterBank bank;
    uint32_t first;  // registers first..last
    uint32_t last;
};

inline constexpr std::array<KeyRow<TerminalKey>, 7> kTerminalKeys = {{
    {"biosIdByte", TerminalKey::BiosIdByte, ValueType::Number, 0, 0xFF},
    {"modelByte", TerminalKey::ModelByte, ValueType::Number, 0, 0xFF},
    {"optionSelectBus", TerminalKey::OptionSelectBus, ValueType::Boolean, 0, 1},
    {"systemBoardId", TerminalKey::SystemBoardId, ValueType::Number, 0, 0xFFFF},
    {"identifier", TerminalKey::Identifier, ValueType::Text, 0, 64},
    {"ioaddr", TerminalKey::Ioaddr, ValueType::Text, 0, 64},
    {"boardRegisters", TerminalKey::BoardRegisters, ValueType::Boolean, 0, 1},
}};

inline constexpr std::array<KeyRow<CardKey>, 16> kCardKeys = {{
    {"kind", CardKey::Kind, ValueType::Choice, 0, 0},
    {"ioBase", CardKey::IoBase, ValueType::Number, 0, 0xFFFF},
    {"adapterId", CardKey::AdapterId, ValueType::Number, 0, 0xFFFF},
    {"slot", CardKey::Slot, ValueType::Number, 1, 8},
    {"window", CardKey::Window, ValueType::Number, 0, 0xFFFFF},
    {"irq", CardKey::Irq, ValueType::Number, 0, 15},
    {"selfTestMs", CardKey::SelfTestMs, ValueType::Number, 0, 600'000},
    {"neverReady", CardKey::NeverReady, ValueType::Boolean, 0, 1},
    {"windowMappable", CardKey::WindowMappable, ValueType::Boolean, 0, 1},
    {"firmware", CardKey::Firmware, ValueType::Choice, 0, 0},
    {"nvram", CardKey::Nvram, ValueType::Boolean, 0, 1},
    {"nvramAddress", CardKey::NvramAddress, ValueType::Number, 0, 0xFFFFF},
    {"nvramSize", CardKey::NvramSize, ValueType::Number, 0, 1u << 20},
    {"nvramFile", CardKey::NvramFile, ValueType::FileName, 0, 64},
    {"machineId", CardKey::MachineId, ValueType::Text, 0, 24},
    {"sioSelfTestMs", CardKey::SioSelfTestMs, ValueType::Number, 0, 600'000},
}};

// A script word is a flag (Boolean: the word alone) or "word=N" (Number, within min-max).
inline constexpr std::array<KeyRow<ScriptWord>, 8> kScriptWords = {{
    {"silent", ScriptWord::Silent, ValueType::Boolean, 0, 1},
    {"dmAtStart", ScriptWord::DmAtStart, ValueType::Boolean, 0, 1},
    {"ackDelayMs", ScriptWord::AckDelayMs, ValueType::Number, 0, 600'000},
    {"loseHostFrames", ScriptWord::LoseHostFrames, ValueType::Number, 0, 1000},
    {"loseAnswers", ScriptWord::LoseAnswers, ValueType::Number, 0, 1000},
    {"duplicateAnswers", ScriptWord::DuplicateAnswers, ValueType::Number, 0, 1000},
    {"corruptHostFrames", ScriptWord::CorruptHostFrames, ValueType::Number, 0, 1000},
    {"resendMs", ScriptWord::ResendMs, ValueType::Number, 1, 600'000},
}};

inline constexpr std::array<BankRow, 4> kRegisterBanks = {{
    {"cmos", RegisterBank::Cmos, 0x00, 0x7F},
    {"cmosExtended", RegisterBank::CmosExtended, 0x40, 0x7F},
    {"boardPrimary", RegisterBank::BoardPrimary, 0x00, 0xFF},
    {"boardAux", RegisterBank::BoardAux, 0x00, 0xFF},
}};

inline constexpr std::array<KeyRow<KeyboardKey>, 7> kKeyboardKeys = {{
    {"id", KeyboardKey::Id, ValueType::Number, 0, 0xFFFF},
    {"variant", KeyboardKey::Variant, ValueType::Number, 0, 0xFFFF},
    {"reader", KeyboardKey::Reader, ValueType::Number, 0, 0xFFFF},
    {"ecLevel", KeyboardKey::EcLevel, ValueType::Number, 0, 0xFF},
    {"open", KeyboardKey::Open, ValueType::Choice, 0, 0},
    {"needsCode", KeyboardKey::NeedsCode, ValueType::Boolean, 0, 1},
    {"codePolls", KeyboardKey::CodePolls, ValueType::Number, 0, 1000},
}};

// The words of the Choice keys.
inline constexpr std::array<std::string_view, 3> kCardKinds = {"isa", "identificationPort", "optionSelect"};
inline constexpr std::array<std::string_view, 3> kFirmwareModels = {"none", "loopback", "sio"};
// In the order of sim::sio::SioDeviceModel.
inline constexpr std::array<std::string_view, 6> kLinkDeviceModels = {"recording", "echo",    "keyboard",
                                                                      "display",   "printer", "drawer"};
inline constexpr std::array<std::string_view, 2> kKeyboardPresence = {"present", "none"};
inline constexpr std::array<std::string_view, 2> kKeyboardOpens = {"ok", "fail"};

// Where the keyboards are described: the planar one under "planar" (the rest of which is reserved),
// the USB one as a section of its own.
inline constexpr std::string_view kPlanarSection = "planar";
inline constexpr std::string_view kPlanarKeyboardPart = "keyboard";
inline constexpr std::string_view kUsbKeyboardSection = "usbKeyboard";

// Names kept for what later versions describe; refused until then (planar.keyboard.* excepted).
inline constexpr std::array<std::string_view, 2> kReservedSections = {"planar", "usb"};

// The devices on a card's SIO link: "cardN.portP.addrA" and "cardN.portP.addrA.script", P a port of the
// card in hex, A the device's address in two hex digits.
inline constexpr std::string_view kPortPart = "port";
inline constexpr std::string_view kAddressPart = "addr";
inline constexpr std::string_view kScriptPart = "script";
inline constexpr std::array<uint8_t, 2> kSioPorts = {0x11, 0x22};
inline constexpr uint8_t kFirstLinkAddress = 0x01;
inline constexpr uint8_t kLastLinkAddress = 0x7F;  // the host polls no address above
inline constexpr uint8_t kCardOwnAddress = 0x7A;   // frames for it configure the card's ports

// The serial cash drawer behind a pseudo-terminal: "serialDrawer: present|none" and
// "serialDrawer.<key>".
enum class SerialDrawerKey {
    Port,
    Drawers,
    DelayMs,
};

inline constexpr std::string_view kSerialDrawerSection = "serialDrawer";
inline constexpr std::array<KeyRow<SerialDrawerKey>, 3> kSerialDrawerKeys = {{
    {"port", SerialDrawerKey::Port, ValueType::Number, 1, 256},
    {"drawers", SerialDrawerKey::Drawers, ValueType::Number, 1, 2},
    {"delayMs", SerialDrawerKey::DelayMs, ValueType::Number, 0, 600'000},
}};

inline constexpr unsigned kMaxCards = 8;
inline constexpr size_t kMaxDescriptionBytes = 64 * 1024;

}  // namespace kivsim
