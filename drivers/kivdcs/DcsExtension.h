// The communication driver's device extension and its slot records. Slot n is index n; slot 0 stands
// for the system board. The extension is zeroed memory the kernel gives with the device.
#pragma once

#include <cstdint>

#include "drivers/kivdcs/DcsCodes.h"
#include "platform/nt/Nt.h"

namespace kivdcs {

struct DcsSlot {
    uint16_t adapterId;
    // 1 when a card was found and given a window (never a slot without one).
    uint16_t present;
    uint32_t windowBase;
    uint32_t ioBase;
    // The 2,048-byte window, and its control byte mapped apart.
    volatile uint8_t* window;
    volatile uint8_t* control;
    uint16_t controlOffset;
    // Serial ports of the card (1 or 2); also the configuration frames written at start.
    uint16_t ports;
    uint16_t irq;
    uint16_t slotType;
    // 0 not set, 0x0100 ready, 0xC1FD interrupt connection failed, 0x8113 bad registry entry,
    // 0xC1FA the window could not be mapped.
    uint16_t status;
};

struct DcsExtension {
    nt::KINTERRUPT* interrupt[kSlots];
    // Shared by all slots' interrupts: a synchronised routine of any slot excludes every service routine.
    nt::KSPIN_LOCK interruptLock;
    // The request a synchronised routine of StartIo works on, and its system buffer.
    nt::IRP* currentIrp;
    void* currentBuffer;
    nt::IRP* waitingIrp[kSlots];
    // Bit n: slot n's card interrupted while a wait was kept; the DPC completes each such wait.
    uint32_t dpcSlots;
    // Set by the wait routine when it keeps the request.
    uint32_t waitPending;
    DcsSlot slot[kSlots];
    uint16_t openCount;
    // Set by DCS_OPEN, cleared when the last handle closes.
    uint32_t enabled;
    // The slot numbers discovery assigned; firstSlot 0: no adapter.
    uint32_t firstSlot;
    uint32_t lastSlot;
    uint8_t powerByte[3];

    nt::DEVICE_OBJECT* device;
    // The bus the interrupts are given on: Isa for the ISA probe, MicroChannel for the option-select one.
    nt::INTERFACE_TYPE interfaceType;
    // Guards openCount and enabled against concurrent create, close and DCS_OPEN.
    nt::FAST_MUTEX handleLock;
};

// The scratch block of the interrupt-vector queries at start.
struct DcsVectorQuery {
    nt::KIRQL irql;
    nt::KAFFINITY affinity;
};

// Driver-global data (the driver object's extension).
struct DcsGlobals {
    uint8_t powerByte4;
};

// The client id of DcsGlobals.
inline constexpr char kGlobalsId = 'G';

}  // namespace kivdcs
