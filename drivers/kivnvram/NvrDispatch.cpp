// Dispatch routines of the NVRAM driver. Every request is answered in the caller's thread; nothing is
// queued or pended.
#include <algorithm>
#include <cstring>

#include "drivers/common/EnvelopeView.h"
#include "drivers/kivnvram/NvrRoutines.h"
#include "drivers/kivnvram/NvrWire.h"

namespace kivnvram {

using namespace nt;
using kivdrv::EnvelopeView;

namespace {

// Fill byte of the machine-id answer wherever no id is copied.
constexpr uint8_t kBlank = 0x20;
// sizeof minus 1 compares the three characters without the terminator.
constexpr char kMachineIdPrefix[] = "733";

// The IRP always completes with STATUS_SUCCESS; the outcome of the request travels in the
// envelope's status word instead.
void complete(IRP* irp, ULONG_PTR information) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Checked in this order: a number outside 1 to kLastSlot gives kNvrBadSlot, and an absent slot
// gives kNvrNoNvram. Otherwise the result is the status mapSlots left, such as kNvrNoNvram after a
// failed mapping.
uint16_t checkSlot(const NvrGlobals* g, uint32_t slot) {
    if (slot == 0 || slot > kLastSlot) return kNvrBadSlot;
    if (g->slots[slot].present == 0) return kNvrNoNvram;
    return g->slots[slot].status;
}

// Holds a slot's lock for a scope.
class SlotLock {
  public:
    // Fast mutexes are not recursive, so code that runs under this lock, such as NvrWriteHeader,
    // must not take it again.
    explicit SlotLock(NvramSlot& slot) : slot_(slot) { ExAcquireFastMutex(&slot_.lock); }
    ~SlotLock() { ExReleaseFastMutex(&slot_.lock); }
    // A copy would release the mutex twice.
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

  private:
    NvramSlot& slot_;
};

// Checks run in this order. An offset equal to the size passes with length 0, and a larger offset
// fails first, so 0xFFFFFFF0 gives kNvrOffsetBeyondSize whatever the length. The length limit then
// rejects 0xFFFFFFF8 before any sum is formed. The 64-bit sum rejects size − 15 with length 16 on
// a 32,592-byte NVRAM.
uint16_t transfer(NvramSlot& slot, EnvelopeView& envelope, bool write) {
    const auto request = envelope.loadData<NvrTransferData>(0);
    if (request.offset > slot.size) return kNvrOffsetBeyondSize;
    // At most what the answer carries, and never past the end (summed without wrapping).
    if (request.length > kMaxTransfer) return kNvrBeyondSize;
    if (uint64_t{request.offset} + request.length > slot.size) return kNvrBeyondSize;
    // The bytes move in place inside the envelope: a write takes them from there and a read leaves
    // them there.
    uint8_t* bytes = envelope.data(offsetof(NvrTransferData, bytes));
    {
        // The lock covers only the transfer, not the checks or the echo.
        SlotLock lock(slot);
        NvrTransfer(slot, request.offset, bytes, request.length, write);
    }
    // A read echoes slot, offset and length; a write leaves the request as it was sent.
    if (!write) {
        envelope.storeData<uint32_t>(offsetof(NvrTransferData, slot), request.slot);
        envelope.storeData<uint32_t>(offsetof(NvrTransferData, offset), request.offset);
        envelope.storeData<uint32_t>(offsetof(NvrTransferData, length), request.length);
    }
    return kNvrSuccess;
}

// Areas 1 and 2 can be redefined only while both have state 0. The room is the smaller of the
// space after area 0's length and area 0's start. With 32,592 bytes and area 0 at 0x7000 for
// 0xF50, both give 0x7000. Lengths 0x1000 and 0x5000 fit, and area 1 then starts at 0x7000 −
// 0x1000 = 0x6000; 0x4000 and 0x3001 fail.
uint16_t defineAreas(NvramSlot& slot, EnvelopeView& envelope) {
    const auto request = envelope.loadData<NvrInfoData>(0);
    SlotLock lock(slot);
    if (slot.areas[1].state != 0 || slot.areas[2].state != 0) return kNvrAreaAllocated;
    const uint64_t wanted = uint64_t{request.areas[1].length} + request.areas[2].length;
    // Areas 2 and 1 lie below area 0 and inside the NVRAM, summed without wrapping.
    const uint64_t room = std::min<uint64_t>(slot.size - slot.areas[0].length, slot.areas[0].start);
    if (wanted > room) return kNvrBeyondSize;
    slot.areas[2].start = 0;
    slot.areas[2].length = request.areas[2].length;
    slot.areas[1].start = slot.areas[0].start - request.areas[1].length;
    slot.areas[1].length = request.areas[1].length;
    // Runs under the lock taken above, as NvrWriteHeader requires.
    return NvrWriteHeader(slot);
}

// Any of the three areas, area 0 included, can take the state. The header is rewritten each time,
// and its read-back check decides the answer.
uint16_t setAreaState(NvramSlot& slot, EnvelopeView& envelope, uint32_t state) {
    const uint32_t area = envelope.loadData<uint32_t>(offsetof(NvrAreaData, area));
    // Checked before locking, so a bad index never waits on the slot.
    if (area >= kAreas) return kNvrBadArea;
    SlotLock lock(slot);
    slot.areas[area].state = state;
    return NvrWriteHeader(slot);
}

// Echoes slot and area beside the state. The state is read under the lock because allocate and
// free change it.
uint16_t queryArea(NvramSlot& slot, uint32_t slotNumber, EnvelopeView& envelope) {
    const uint32_t area = envelope.loadData<uint32_t>(offsetof(NvrAreaData, area));
    if (area >= kAreas) return kNvrBadArea;
    SlotLock lock(slot);
    envelope.storeData<uint32_t>(offsetof(NvrAreaData, slot), slotNumber);
    envelope.storeData<uint32_t>(offsetof(NvrAreaData, area), area);
    envelope.storeData<uint32_t>(offsetof(NvrAreaData, state), slot.areas[area].state);
    return kNvrSuccess;
}

// Builds the whole answer and stores it from offset 0, replacing the request. After discovery only
// the areas change, so only their copy is taken under the lock.
uint16_t info(NvramSlot& slot, uint32_t slotNumber, EnvelopeView& envelope) {
    NvrInfoData answer{};
    answer.slot = slotNumber;
    answer.nvramType = slot.nvramType;
    answer.areaCount = kAreas;
    answer.size = slot.size;
    {
        SlotLock lock(slot);
        std::memcpy(answer.areas, slot.areas, sizeof answer.areas);
    }
    envelope.storeData(0, answer);
    return kNvrSuccess;
}

// Writes only the slot and kind words; the other words of the envelope keep what the caller put
// there.
uint16_t kind(const NvramSlot& slot, uint32_t slotNumber, EnvelopeView& envelope) {
    envelope.storeData<uint32_t>(offsetof(NvrKindData, slot), slotNumber);
    envelope.storeData<uint32_t>(offsetof(NvrKindData, kind), slot.kind);
    return kNvrSuccess;
}

// idLock guards the shared id block. Only the first usable slot of a system-board kind is read. If
// its id does not begin with the prefix, or no such slot exists, the answer is 24 blanks; the
// request succeeds either way.
uint16_t machineId(NvrGlobals* g, EnvelopeView& envelope) {
    ExAcquireFastMutex(&g->idLock);
    std::memset(g->idBlock, kBlank, kMachineIdLength);
    for (unsigned n = kFirstSlot; n <= kLastSlot; ++n) {
        NvramSlot& slot = g->slots[n];
        if (slot.present == 0 || slot.status != kNvrSuccess) continue;
        if (slot.kind != kKindSystemBoardF8 && slot.kind != kKindSystemBoard34) continue;
        {
            SlotLock lock(slot);
            // Read straight from the slot's mapping, not through NvrTransfer.
            READ_REGISTER_BUFFER_UCHAR(slot.mapped + kMachineIdOffset, g->idBlock, kMachineIdLength);
        }
        if (std::memcmp(g->idBlock, kMachineIdPrefix, sizeof kMachineIdPrefix - 1) != 0) {
            std::memset(g->idBlock, kBlank, kMachineIdLength);
        }
        break;
    }
    std::memcpy(envelope.data(0), g->idBlock, kMachineIdLength);
    ExReleaseFastMutex(&g->idLock);
    return kNvrSuccess;
}

// The byte count reported to the caller for each function; allocate, free and query fall to the
// default kReturnedArea.
ULONG returnedBy(ULONG function) {
    switch (function) {
        case NVR_READ:
        case NVR_WRITE:
            return kReturnedTransfer;
        case NVR_DEFINE_AREAS:
            return kReturnedAreas;
        case NVR_INFO:
            return kReturnedInfo;
        case NVR_KIND:
            return kReturnedKind;
        case NVR_MACHINE_ID:
            return kReturnedMachineId;
        default:
            return kReturnedArea;
    }
}

}  // namespace

// There is no per-open state, so create and close only complete the IRP.
NTSTATUS NvrCreate(DEVICE_OBJECT* /*device*/, IRP* irp) {
    complete(irp, 0);
    return STATUS_SUCCESS;
}

NTSTATUS NvrClose(DEVICE_OBJECT* /*device*/, IRP* irp) {
    complete(irp, 0);
    return STATUS_SUCCESS;
}

NTSTATUS NvrDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Other major functions complete with whatever status the IRP already holds.
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
        const NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    // The helper completes the IRP itself, so nothing here touches it afterwards.
    if (kivdrv::completeIfShorterThanEnvelope(irp, stack)) return STATUS_INVALID_PARAMETER;
    NvrGlobals* g = NvrGetGlobals(device->DriverObject);
    EnvelopeView envelope(irp->AssociatedIrp.SystemBuffer);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // The function number is bits 2 to 13. The whole code must also equal nvrCode of that number,
    // so a code that carries function 1 with different other bits is unknown as well.
    const ULONG function = (code >> 2) & 0xFFF;
    if (code != nvrCode(function) || function < NVR_READ || function > NVR_MACHINE_ID) {
        // Only the first word is marked; the status word keeps the caller's value.
        envelope.setFirstWord(kivdrv::kUnknownFunctionMark);
        complete(irp, kReturnedUnknown);
        return STATUS_SUCCESS;
    }
    uint16_t status = kNvrSuccess;
    if (function == NVR_MACHINE_ID) {
        // The machine id takes no slot number, so it skips checkSlot.
        status = machineId(g, envelope);
    } else {
        // Every other request starts with the slot number in word 0.
        const uint32_t slotNumber = envelope.loadData<uint32_t>(0);
        status = checkSlot(g, slotNumber);
        if (status == kNvrSuccess) {
            NvramSlot& slot = g->slots[slotNumber];
            switch (function) {
                case NVR_READ:
                    status = transfer(slot, envelope, false);
                    break;
                case NVR_WRITE:
                    status = transfer(slot, envelope, true);
                    break;
                case NVR_DEFINE_AREAS:
                    status = defineAreas(slot, envelope);
                    break;
                case NVR_ALLOCATE_AREA:
                    status = setAreaState(slot, envelope, 1);
                    break;
                case NVR_FREE_AREA:
                    status = setAreaState(slot, envelope, 0);
                    break;
                case NVR_QUERY_AREA:
                    status = queryArea(slot, slotNumber, envelope);
                    break;
                case NVR_INFO:
                    status = info(slot, slotNumber, envelope);
                    break;
                case NVR_KIND:
                    status = kind(slot, slotNumber, envelope);
                    break;
                default:
                    break;
            }
        }
    }
    // Written for failures too; the IRP itself still succeeds.
    envelope.setStatus(status);
    complete(irp, returnedBy(function));
    return STATUS_SUCCESS;
}

}  // namespace kivnvram
