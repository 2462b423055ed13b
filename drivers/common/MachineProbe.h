// What both drivers read of the machine to find the adapter cards: the bus the registry names, the
// "Ioaddr" list of ISA machines, an option-select slot's registers, bytes of the BIOS, and the window
// addresses the cards' configuration bytes encode.
#pragma once

#include <cstdint>

#include "drivers/common/IoAddressList.h"
#include "platform/nt/Nt.h"

namespace kivdrv {

inline constexpr const nt::WCHAR* kSystemKeyPath = u"\\REGISTRY\\MACHINE\\HARDWARE\\DESCRIPTION\\SYSTEM";
inline constexpr const nt::WCHAR* kVeskKeyPath = u"\\REGISTRY\\MACHINE\\SOFTWARE\\ZUN\\Vesk";
inline constexpr const nt::WCHAR* kIdentifierValue = u"Identifier";
inline constexpr const nt::WCHAR* kIoAddressValue = u"Ioaddr";
inline constexpr const nt::WCHAR* kIoAddressDefault = u"220 2A0";
inline constexpr const nt::WCHAR* kAtIdentifier = u"AT/AT COMPATIBLE";
inline constexpr const nt::WCHAR* kResourceClassName = u"VESK for Windows Resources";

// Physical bytes of the BIOS the probes look at.
inline constexpr uint32_t kBiosIdAddress = 0xFE000;
inline constexpr uint32_t kModelByteAddress = 0xFFFFE;

// The identification ports and the ids that answer there.
inline constexpr uint32_t kIdPortBases[4] = {0x600, 0x640, 0x680, 0x6C0};
inline constexpr uint32_t kIdPortOffset = 0x18;
inline constexpr uint32_t kWindowSelectOffset = 0x10;

// The bases of ISA cards, whose configuration bytes place their window; a card at any other base is an
// identification-port card with a window-select byte.
inline constexpr uint32_t kIsaBases[3] = {0x220, 0x260, 0x2A0};
bool isIsaBase(uint32_t base);

// I/O ports a slot's card is reported with.
inline constexpr uint32_t kReportedPorts = 12;

// What answers at an identification port: nothing of ours, a one-port card (two ids) or a two-port card.
enum class IdPortCard { None, OnePort, OnePortEFCA, TwoPorts };
IdPortCard readIdPortCard(uint32_t base);

// Option-select adapter ids.
inline constexpr uint16_t kPos917D = 0x917D;
inline constexpr uint16_t kPosEFCB = 0xEFCB;
inline constexpr uint16_t kPosE012 = 0xE012;
inline constexpr uint16_t kPosEECE = 0xEECE;
inline constexpr uint16_t kPosEECF = 0xEECF;
inline constexpr uint16_t kPosFFE2 = 0xFFE2;

// The window both EECE/EECF cards sit at, and below which an FFE2 card's option byte places its own.
inline constexpr uint32_t kFixedWindow = 0xDC000;

enum class BusIdentifier {
    None,   // no "Identifier" value could be read
    At,     // "AT/AT COMPATIBLE", exactly
    Other,  // any other value
};

BusIdentifier queryBusIdentifier();

// The "Ioaddr" value (missing: "220 2A0"); false when the key cannot be read.
bool queryIoAddresses(IoAddressList& list);

// One slot of the option-select bus, read as both drivers read it: the system board's id first
// (selected with 0x7F at 0x94, deselected with 0xFF), then the slot's id and option bytes (slot i is
// selected with i + 7 at 0x96, deselected with 0).
struct OptionSelectSlot {
    uint16_t boardId;
    uint16_t id;
    uint16_t p23;
    uint16_t p56;
};
OptionSelectSlot readOptionSelectSlot(unsigned slot);

// The window an option-select card places by its id and option byte p23; 0 for an id that is none of ours.
uint32_t optionSelectWindowBase(const OptionSelectSlot& slot);

// The system boards whose option-select slot 5 holds more than an adapter: the communication driver reads
// the power bytes there, the NVRAM driver finds the system NVRAM there.
bool boardExtendsSlot5(uint16_t boardId);

// A byte of physical memory (0xFF when it cannot be mapped).
uint8_t readPhysicalByte(uint32_t address);

// The four configuration bytes of an ISA or identification-port slot at base..base+3; false when any
// of them reads 0xFF (no card answers there).
bool readConfigBytes(uint32_t ioBase, uint8_t (&bytes)[4]);

// The system board that stands at I/O base 0x220 when no card was found there: the BIOS byte 0x34, or
// 0xFF with the model byte 0xF8.
enum class SystemBoard { None, Bios34, BiosF8 };
SystemBoard systemBoardAt220(uint8_t modelByte);

// The window an ISA card's configuration byte 2 places: the upper 2 KB of a 4 KB page.
constexpr uint32_t isaWindowBase(uint8_t b2) {
    return ((b2 & 0x10) != 0 ? 0xD0000u : 0xE0000u) + (b2 & 0x0Fu) * 4096u + 0x800u;
}

// The window a window-select byte places (identification-port cards, option-select p23): bit 7 set,
// 8 KB steps from 0xC0000 in bits 1-4; clear, 16 KB steps from 0xC0000 in bits 2-4.
constexpr uint32_t selectedWindowBase(uint32_t f) {
    return (f & 0x80) != 0 ? (((f >> 1) & 0x0Fu) + 0x60u) << 13 : (((f >> 2) & 7u) + 0x30u) << 14;
}

// At unload: withdraws the driver's resource report (an empty list under the system's resource class)
// and deletes its symbolic link.
void withdrawResourcesAndLink(nt::DRIVER_OBJECT* driver, const nt::WCHAR* linkName);

}  // namespace kivdrv
