// What a simulated machine consists of, as plain data: a terminal description file is read into this
// struct, and tests fill it in directly. Addresses are given as the hardware places things; each card
// turns them into the configuration bytes its probe reads, and Machine::create refuses a description
// whose addresses a card cannot express.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/cards/CardKind.h"
#include "sim/machine/InterruptController.h"

namespace sim {

struct MachineDescription {
    // A card's NVRAM. Its access method follows from the card: an ISA card has 4 KB banks switched at
    // I/O base + 1; an identification-port card and option-select ids 0xEFCB and 0x917D have 2 KB banks
    // at window + 0x800 switched at I/O base + 2/+3; option-select 0xE012 has plain memory at
    // window + 0x840, 0xEECE/0xEECF plain memory at 0xDC802, 0xFFE2 the port pair 0x74-0x76.
    struct Nvram {
        bool present = true;
        // ISA cards only: the physical address of the 8 KB bank pair, 0xD0000-0xEF000 in 4 KB steps.
        uint32_t address = 0;
        // Bytes of the chip; 0 gives the card's own size (ISA 32 KB; identification-port 128 KB, or
        // 32 KB for 0xEFCA; option-select 0xEFCB 32 KB, 0x917D 128 KB, 0xE012 4,016, 0xEECE/0xEECF
        // 5,870, 0xFFE2 32 KB of port addresses).
        uint32_t size = 0;
        // Where the cells are kept across restarts; empty: not kept.
        std::string file;
        // When set, written (blank-padded to 24 bytes) at NVRAM offset 4,048 at every start: the
        // terminal's machine id, held in the system board's NVRAM.
        std::string machineId;
    };

    struct Card {
        CardKind kind = CardKind::Isa;
        // ISA: 0x220, 0x260 or 0x2A0. Identification port: 0x600, 0x640, 0x680 or 0x6C0. Option
        // select with id 0xEFCB or 0x917D: a multiple of 0x400 below 0x10000 (0: no ports). Other
        // option-select ids have no ports.
        uint16_t ioBase = 0x220;
        // Identification port: the id at I/O base + 0x18 (0xEECF, 0xEFCA, 0xEFCB or any other value).
        // Option select: the adapter id of the slot. ISA: not used.
        uint16_t adapterId = 0;
        // Option select: the slot, 1-8.
        unsigned slot = 0;
        // Physical address of the 2 KB shared-memory window; 0: the card has none.
        uint32_t window = 0;
        // The interrupt line the card raises: 7, 9 or 11 (what each kind can express, see CardEncoding).
        unsigned irq = 7;
        // Time from leaving reset (or power-on) until the card sets its ready bit, on the injected clock.
        uint32_t selfTestMs = 0;
        // Failure injection: the self-test never ends, the card is never ready.
        bool neverReady = false;
        // Failure injection: the window answers the access path but cannot be mapped.
        bool windowMappable = true;
        Nvram nvram;
    };

    // BIOS identification byte (0xFE000) and machine model byte (0xFFFFE).
    uint8_t biosIdByte = 0xFF;
    uint8_t modelByte = 0xFC;

    // An option-select bus (ports 0x94, 0x96, 0x100-0x107) and the system board's id on it.
    bool optionSelectBus = false;
    uint16_t systemBoardId = 0xFFFF;

    // CMOS registers 0x00-0x7F, and the extended bank's registers 0x40-0x7F (index 0 = register 0x40).
    std::array<uint8_t, 128> cmos{};
    std::array<uint8_t, 64> cmosExtended{};

    // Board registers behind 0x3D6/0x3D7 (primary) and 0x3D0/0x3D1 (aux); absent: the ports float.
    bool boardRegisters = false;
    std::array<uint8_t, 256> boardPrimary{};
    std::array<uint8_t, 256> boardAux{};

    std::vector<Card> cards;

    // How raised interrupts reach their handlers (tests: Manual).
    InterruptController::Delivery interruptDelivery = InterruptController::Delivery::Thread;
};

}  // namespace sim
