// Window initialisation at start: map each card's window, connect its interrupt, hand it the
// configuration image.
#include <array>

#include "drivers/kivdcs/DcsRoutines.h"
#include "drivers/kivdcs/DcsTables.h"

namespace kivdcs {

using namespace nt;

namespace {

// One synchronize level is given to every slot's interrupt, since all of them share interruptLock.
constexpr KIRQL kSynchronizeIrql = 28;
// The pause before a card that is not ready yet gets its image: the card's own business, so short.
constexpr ULONG kNotReadyPauseMicroseconds = 60;

// Request, write and enable are raised first. The configuration image then fills the window below
// the control byte, and setting write again makes the card take it. The test sees two images per
// card: the window's earlier content, then this image.
void configure(DcsExtension* ext, unsigned n) {
    DcsSlot& slot = ext->slot[n];
    DcsSetControlBits(ext, n, kControlRequest | kControlWrite | kControlEnable);
    if (!DcsCardReady(ext, n)) KeStallExecutionProcessor(kNotReadyPauseMicroseconds);

    // The image starts zeroed, so every byte outside the header and frames is written as 0.
    std::array<uint8_t, kControlOffset> image{};
    for (size_t f = 0; f < kConfigurationFrames.size(); ++f) {
        const auto& frame = kConfigurationFrames[f];
        // Frame f starts at 303 + 9·f: bytes 303 to 311, then 312 to 320.
        std::copy(frame.begin(), frame.end(), image.begin() + kFrameAreaOffset + f * frame.size());
    }
    image[0] |= kConfigByte0Bits;
    image[1] |= kConfigByte1Bits;
    // Byte 5 holds the card's port count, telling it how many frames to take: 2 for the ISA card,
    // 1 for the identification-port card in the test.
    image[kConfigFrameCountByte] = static_cast<uint8_t>(slot.ports);
    // 303 is 0x012F, stored low byte first: 0x2F, then 0x01.
    image[kConfigFrameOffsetByte] = static_cast<uint8_t>(kFrameAreaOffset & 0xFF);
    image[kConfigFrameOffsetByte + 1] = static_cast<uint8_t>(kFrameAreaOffset >> 8);
    WRITE_REGISTER_BUFFER_UCHAR(slot.window, image.data(), static_cast<ULONG>(image.size()));
    DcsSetControlBits(ext, n, kControlWrite);
}

}  // namespace

void DcsInitWindows(DcsExtension* ext, DcsVectorQuery* query) {
    // With firstSlot 0 no slot is set up; the n != 0 guard stops the loop at once.
    for (uint32_t n = ext->firstSlot; n != 0 && n <= ext->lastSlot; ++n) {
        DcsSlot& slot = ext->slot[n];
        if (slot.present == 0) continue;
        auto* window = static_cast<volatile uint8_t*>(
            MmMapIoSpace(PHYSICAL_ADDRESS{slot.windowBase}, kWindowSize, MmNonCached));
        auto* control = static_cast<volatile uint8_t*>(
            MmMapIoSpace(PHYSICAL_ADDRESS{slot.windowBase + slot.controlOffset}, 1, MmNonCached));
        // A slot keeps both mappings or neither. A half-mapped slot is unmapped and marked empty
        // before any interrupt is connected.
        if (window == nullptr || control == nullptr) {
            // No window, no card: the slot answers as empty, never through a null mapping.
            if (window != nullptr) MmUnmapIoSpace(const_cast<uint8_t*>(window), kWindowSize);
            if (control != nullptr) MmUnmapIoSpace(const_cast<uint8_t*>(control), 1);
            slot.present = 0;
            slot.status = kDcsEmptySlot;
            continue;
        }
        slot.window = window;
        slot.control = control;

        // HalGetInterruptVector fills the level and affinity in query, and IoConnectInterrupt then
        // uses them.
        const ULONG vector =
            HalGetInterruptVector(ext->interfaceType, 0, slot.irq, slot.irq, &query->irql, &query->affinity);
        const NTSTATUS status =
            IoConnectInterrupt(&ext->interrupt[n], DcsIsr, ext->device, &ext->interruptLock, vector,
                               query->irql, kSynchronizeIrql, Latched, FALSE, query->affinity, FALSE);
        if (!NT_SUCCESS(status)) {
            // On a failed connect the slot keeps its mappings but is marked failed, and it is
            // never configured.
            ext->interrupt[n] = nullptr;
            slot.status = kDcsInterruptFailed;
            continue;
        }
        slot.status = kDcsSuccess;
        configure(ext, n);
    }
}

}  // namespace kivdcs
