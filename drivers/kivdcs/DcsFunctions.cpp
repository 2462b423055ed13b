// The functions answered in the caller's thread: reset, power, slot information, slot table, open and
// board information.
#include "contracts/DcsRequests.h"
#include "drivers/kivdcs/DcsRoutines.h"

namespace kivdcs {

using namespace nt;
using kivdrv::EnvelopeView;

namespace {

// One reset holds the card for a single 500 ms step, then waits at most nine more steps for ready,
// so a card gets ten steps (5,000 ms) in all. In the test, a 4,500 ms self-test starts at 500 ms
// and ends exactly at 5,000 ms, so it succeeds after ten delays. A 4,501 ms self-test fails after
// the same ten delays.
constexpr LONGLONG kResetStepMs = 500;
constexpr int kResetExtraWaits = 9;

// KeDelayExecutionThread reads a negative interval as relative time in 100 ns units, so 500 ms
// becomes -5,000,000.
void delayMs(LONGLONG ms) {
    LARGE_INTEGER interval{-ms * 10'000};
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Each register read writes the register number to the first port of a pair, then reads the second
// port. kBoardUnknown is the result when neither register 0 nor register 2 shows a known high
// nibble.
constexpr ULONG kBoardIndex = 0x3D6;
constexpr ULONG kBoardData = 0x3D7;
constexpr ULONG kBoardAuxIndex = 0x3D0;
constexpr ULONG kBoardAuxData = 0x3D1;
constexpr uint32_t kBoardUnknown = 0x8000;

// Leaves the index port changed; DcsBoardInfo puts back the value it saved before the first call.
UCHAR boardRegister(UCHAR index) {
    WRITE_PORT_UCHAR(kBoardIndex, index);
    return READ_PORT_UCHAR(kBoardData);
}

// The auxiliary index port is neither saved nor restored.
UCHAR auxRegister(UCHAR index) {
    WRITE_PORT_UCHAR(kBoardAuxIndex, index);
    return READ_PORT_UCHAR(kBoardAuxData);
}

}  // namespace

// A slot that fails the check gets that status, and the card is never touched. The same byte count
// comes back on failure as on success.
ULONG DcsReset(DcsExtension* ext, EnvelopeView& envelope) {
    const uint32_t slot = envelope.loadData<uint32_t>(offsetof(DcsSlotRequest, slot));
    const uint16_t check = DcsCheckSlot(ext, slot);
    if (check != kDcsSuccess) {
        envelope.setStatus(check);
        return kReturnedReset;
    }
    // Reset is raised, held for one step, then released; readiness is only polled after the
    // release.
    DcsSetControlBits(ext, slot, kControlReset);
    delayMs(kResetStepMs);
    DcsClearControlBits(ext, slot, kControlReset);
    // Stops early once the card is ready. A card that is ready straight after the release costs
    // only the first delay.
    for (int i = 0; i < kResetExtraWaits && !DcsCardReady(ext, slot); ++i) delayMs(kResetStepMs);
    // Readiness is read once more after the loop, so a card that became ready during the last step
    // still counts.
    envelope.setStatus(DcsCardReady(ext, slot) ? kDcsSuccess : kDcsResetFailed);
    return kReturnedReset;
}

// The fourth byte lives in the driver object's globals, not in this device's extension. Set keeps
// only the low byte of each 32-bit value: 0x1A1 is stored as 0xA1. Any operation other than Set or
// Get leaves the data as sent and still reports success.
ULONG DcsPower(DEVICE_OBJECT* device, DcsExtension* ext, EnvelopeView& envelope) {
    auto* globals = static_cast<DcsGlobals*>(IoGetDriverObjectExtension(device->DriverObject, &kGlobalsId));
    const auto request = envelope.loadData<DcsPowerData>(0);
    if (request.operation == kPowerSet) {
        ext->powerByte[0] = static_cast<uint8_t>(request.value12);
        ext->powerByte[1] = static_cast<uint8_t>(request.value4);
        ext->powerByte[2] = static_cast<uint8_t>(request.value8);
        globals->powerByte4 = static_cast<uint8_t>(request.value16);
    } else if (request.operation == kPowerGet) {
        // Get writes each byte back zero-extended, at the same offset from which Set read it.
        envelope.storeData<uint32_t>(offsetof(DcsPowerData, value12), ext->powerByte[0]);
        envelope.storeData<uint32_t>(offsetof(DcsPowerData, value4), ext->powerByte[1]);
        envelope.storeData<uint32_t>(offsetof(DcsPowerData, value8), ext->powerByte[2]);
        envelope.storeData<uint32_t>(offsetof(DcsPowerData, value16), globals->powerByte4);
    }
    envelope.setStatus(kDcsSuccess);
    return kReturnedPower;
}

// When the check fails, the adapter and port words stay as the caller sent them; the status word
// carries the check result either way.
ULONG DcsSlotInfo(DcsExtension* ext, EnvelopeView& envelope) {
    const uint32_t slot = envelope.loadData<uint32_t>(offsetof(DcsSlotInfoData, slot));
    const uint16_t check = DcsCheckSlot(ext, slot);
    if (check == kDcsSuccess) {
        envelope.storeData<uint32_t>(offsetof(DcsSlotInfoData, adapterId), ext->slot[slot].adapterId);
        envelope.storeData<uint32_t>(offsetof(DcsSlotInfoData, ports), ext->slot[slot].ports);
    }
    envelope.setStatus(check);
    return kReturnedSlotInfo;
}

// The table starts zeroed, so absent, empty and failed card slots report adapter 0 and type 0.
ULONG DcsSlotTable(DcsExtension* ext, EnvelopeView& envelope) {
    DcsSlotTableData table{};
    // Slot 0 describes the system board and is filled whatever its status.
    table.adapterId[0] = ext->slot[0].adapterId;
    table.slotType[0] = kSlotTypeSystemBoard;
    table.status[0] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(ext->slot[0].status)));
    for (unsigned n = kFirstCardSlot; n <= kLastCardSlot; ++n) {
        const DcsSlot& slot = ext->slot[n];
        // Sign-extended: the status words of failures read as negative numbers.
        table.status[n] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(slot.status)));
        // A failed or absent slot shows only its status; the adapter id and type need both success
        // and presence.
        if (slot.status == kDcsSuccess && slot.present != 0) {
            table.adapterId[n] = slot.adapterId;
            table.slotType[n] = slot.slotType;
        }
    }
    envelope.storeData(0, table);
    envelope.setStatus(kDcsSuccess);
    return kReturnedSlotTable;
}

// The fast mutex serialises this with other holders of handleLock. Only the first open after a
// disable touches the cards; later opens succeed without writing anything. With firstSlot 0, no
// slot was found: the open answers kDcsNoAdapter and enabled stays 0, so a later open tries again.
ULONG DcsOpen(DcsExtension* ext, EnvelopeView& envelope) {
    uint16_t status = kDcsSuccess;
    ExAcquireFastMutex(&ext->handleLock);
    if (ext->enabled == 0) {
        if (ext->firstSlot == 0) {
            status = kDcsNoAdapter;
        } else {
            for (uint32_t n = ext->firstSlot; n <= ext->lastSlot; ++n) {
                if (ext->slot[n].present != 0 && ext->slot[n].status == kDcsSuccess) {
                    // Write and enable are set in one synchronised change. Empty or failed slots
                    // keep their control byte.
                    DcsSetControlBits(ext, n, kControlWrite | kControlEnable);
                }
            }
            ext->enabled = 1;
        }
    }
    ExReleaseFastMutex(&ext->handleLock);
    envelope.setStatus(status);
    return kReturnedOpenClose;
}

// The index port's current value is saved first and restored before returning, so a register
// selected by someone else stays selected.
ULONG DcsBoardInfo(EnvelopeView& envelope) {
    DcsBoardInfoData answer{};
    const UCHAR savedIndex = READ_PORT_UCHAR(kBoardIndex);
    UCHAR r = boardRegister(0);
    UCHAR h = static_cast<UCHAR>(r & 0xF0);
    // A high nibble of 0xC0 means result 1. For 0xD0, result 1 needs bit 3 clear, or else register
    // 0x57 with bit 0 and either bit 2 or bit 5 set. For example, 0x57 = 0x05 gives 1, and 0x01
    // gives 0.
    if (h == 0xC0) {
        answer.result = 1;
    } else if (h == 0xD0) {
        if ((r & 0x08) == 0) {
            answer.result = 1;
        } else {
            answer.extra1 = boardRegister(0x57);
            if ((answer.extra1 & 0x01) != 0 && (answer.extra1 & 0x24) != 0) answer.result = 1;
        }
    } else {
        // r and h are overwritten here, so this branch reports register 2, not register 0. With r0
        // = 0x10 and r2 = 0x50 the answer is reg 0x50, high 0x50, result 0x8000.
        r = boardRegister(2);
        h = static_cast<UCHAR>(r & 0xF0);
        if (h == 0xE0) {
            answer.extra1 = auxRegister(0x48);
            if ((answer.extra1 & 0x01) != 0) {
                answer.extra2 = auxRegister(0x4E);
                // extra2 is read only when extra1 has bit 0 set. A value of 0x02 gives result 1;
                // 0x40 masks to 0 and leaves the result 0.
                if ((answer.extra2 & 0x3F) != 0) answer.result = 1;
            }
        } else {
            answer.result = kBoardUnknown;
        }
    }
    WRITE_PORT_UCHAR(kBoardIndex, savedIndex);
    answer.reg = r;
    answer.high = h;
    envelope.storeData(0, answer);
    envelope.setStatus(kDcsSuccess);
    return kReturnedBoardInfo;
}

}  // namespace kivdcs
