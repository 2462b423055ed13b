// Discovery: which slots hold cards, where their windows, ports and lines are; the resource report.
#include "drivers/common/MachineProbe.h"
#include "drivers/kivdcs/DcsRoutines.h"

namespace kivdcs {

using namespace nt;
using kivdrv::BusIdentifier;

namespace {

using kivdrv::kPos917D;
using kivdrv::kPosE012;
using kivdrv::kPosEECE;
using kivdrv::kPosEECF;
using kivdrv::kPosEFCB;
using kivdrv::kPosFFE2;

// The bytes readConfigBytes fills for one base; bytes 2 and 3 give the window and the interrupt
// line below.
constexpr uint32_t kIsaPortCount = 4;

// Adapter ids the probes give.
constexpr uint16_t kAdapterIsa = 2;
// Besides kAdapterIsa, these ids are given by the identification-port, BIOS and option-select
// probes below; an ISA slot still at id 0 after the BIOS check is skipped.
constexpr uint16_t kAdapterIdPort = 5;
constexpr uint16_t kAdapterBiosF8 = 1;
constexpr uint16_t kAdapterBios34 = 6;
constexpr uint16_t kAdapterPowerSlot5 = 3;
constexpr uint16_t kAdapterBoardFFDA = 4;

// The power bytes live in the real-time clock's RAM: register 0x49 of the extended bank, registers 5
// and 3 of the standard one.
void readPowerBytes(DcsExtension* ext) {
    // Each read first writes the register number to the index port, then reads the data port.
    constexpr ULONG kIndex = 0x70;
    constexpr ULONG kData = 0x71;
    constexpr UCHAR kRegisterA = 0x0A;
    constexpr UCHAR kExtendedBank = 0x10;
    WRITE_PORT_UCHAR(kIndex, kRegisterA);
    const UCHAR a = READ_PORT_UCHAR(kData);
    // The bank bit of register A is set to reach register 0x49 and cleared again before registers
    // 5 and 3 are read; the other bits of register A are written back as they were read.
    WRITE_PORT_UCHAR(kData, static_cast<UCHAR>(a | kExtendedBank));
    WRITE_PORT_UCHAR(kIndex, 0x49);
    ext->powerByte[0] = READ_PORT_UCHAR(kData);
    WRITE_PORT_UCHAR(kIndex, kRegisterA);
    WRITE_PORT_UCHAR(kData, static_cast<UCHAR>(a & ~kExtendedBank));
    WRITE_PORT_UCHAR(kIndex, 5);
    ext->powerByte[1] = READ_PORT_UCHAR(kData);
    WRITE_PORT_UCHAR(kIndex, 3);
    ext->powerByte[2] = READ_PORT_UCHAR(kData);
}

// Used by both probes: the control byte is the last byte of the 2,048-byte window.
void markFound(DcsExtension* ext, unsigned i) {
    DcsSlot& slot = ext->slot[i];
    slot.present = 1;
    slot.slotType = kSlotTypeAdapter;
    slot.controlOffset = kControlOffset;
}

void isaProbe(DcsExtension* ext) {
    ext->interfaceType = Isa;
    const uint8_t model = kivdrv::readPhysicalByte(kivdrv::kModelByteAddress);
    ext->slot[0].slotType = kSlotTypeSystemBoard;
    // The model byte goes in the high byte of slot 0's adapter id: model 0x12 gives 0x1200.
    ext->slot[0].adapterId = static_cast<uint16_t>(model << 8);

    kivdrv::IoAddressList list;
    // Without the key only slot 1 is used, at base 0x220 with adapter id 0, so the BIOS check
    // below decides whether it holds a card.
    if (!kivdrv::queryIoAddresses(list)) {
        // No key: one card at the first base, its adapter id decided by the BIOS below.
        ext->slot[1].ioBase = 0x220;
        ext->firstSlot = 1;
        ext->lastSlot = 1;
    } else {
        ext->firstSlot = 1;
        // Entry n takes slot n, bad ones included, so lastSlot becomes the list's count. A bad
        // entry keeps ioBase 0 and its status, and the loop below skips it.
        for (unsigned n = 1; n <= list.count(); ++n) {
            DcsSlot& slot = ext->slot[n];
            if (list.slot(n).bad) {
                slot.status = kDcsBadAddressEntry;
            } else {
                slot.ioBase = list.slot(n).ioBase;
                slot.adapterId = kAdapterIsa;
                slot.ports = 2;
            }
            ext->lastSlot = n;
        }
    }

    // Identification-port cards are appended after the last listed slot: with a two-entry list the
    // first one found takes slot 3. Cards past kLastCardSlot are dropped.
    for (uint32_t base : kivdrv::kIdPortBases) {
        const kivdrv::IdPortCard card = kivdrv::readIdPortCard(base);
        if (card == kivdrv::IdPortCard::None) continue;
        if (ext->lastSlot + 1 > kLastCardSlot) continue;
        DcsSlot& slot = ext->slot[++ext->lastSlot];
        slot.present = 1;
        slot.slotType = kSlotTypeAdapter;
        slot.adapterId = kAdapterIdPort;
        slot.ports = card == kivdrv::IdPortCard::TwoPorts ? 2 : 1;
        slot.ioBase = base;
        // The same two writes the option-select probe makes to the ports of its kPos917D and
        // kPosEFCB cards.
        WRITE_PORT_UCHAR(base, 0);
        WRITE_PORT_UCHAR(base + 1, 8);
    }

    for (uint32_t n = ext->firstSlot; n <= ext->lastSlot; ++n) {
        DcsSlot& slot = ext->slot[n];
        if (slot.status != 0) continue;
        uint8_t b[kIsaPortCount];
        // The configuration is read before the BIOS check, and for every slot still in use.
        const bool answered = kivdrv::readConfigBytes(slot.ioBase, b);
        // A listed 0x220 already carries kAdapterIsa, so only the keyless default slot reaches the
        // BIOS check.
        if (slot.adapterId == 0 && slot.ioBase == 0x220) {
            switch (kivdrv::systemBoardAt220(model)) {
                case kivdrv::SystemBoard::Bios34:
                    slot.adapterId = kAdapterBios34;
                    slot.ports = 1;
                    break;
                case kivdrv::SystemBoard::BiosF8:
                    slot.adapterId = kAdapterBiosF8;
                    slot.ports = 1;
                    break;
                case kivdrv::SystemBoard::None:
                    break;
            }
        }
        // The keyless default slot, when the BIOS names no board, stays absent.
        if (slot.adapterId == 0) continue;
        if (!answered) {
            // No card answers there: an identification-port card without its configuration gets no
            // window either, so it is not present.
            slot.present = 0;
            slot.slotType = kSlotTypeNone;
            continue;
        }
        markFound(ext, n);
        if (kivdrv::isIsaBase(slot.ioBase)) {
            slot.windowBase = kivdrv::isaWindowBase(b[2]);
            slot.irq = (b[3] & 1) == 0 ? 7 : (slot.adapterId == kAdapterBiosF8 ? 9 : 11);
        } else {
            const uint8_t f = READ_PORT_UCHAR(slot.ioBase + kivdrv::kWindowSelectOffset);
            slot.windowBase = kivdrv::selectedWindowBase(f);
            slot.irq = (f & 0x40) != 0 ? 11 : 7;
        }
    }
}

// Every card slot is read. firstSlot becomes the first slot found and lastSlot the last, so slots
// between them can be absent.
void optionSelectProbe(DcsExtension* ext) {
    ext->interfaceType = MicroChannel;
    for (unsigned i = kFirstCardSlot; i <= kLastCardSlot; ++i) {
        const kivdrv::OptionSelectSlot pos = kivdrv::readOptionSelectSlot(i);
        ext->slot[0].slotType = kSlotTypeSystemBoard;
        ext->slot[0].irq = 0;
        ext->slot[0].adapterId = pos.boardId;

        DcsSlot& slot = ext->slot[i];
        slot.adapterId = pos.id;
        slot.irq = 7;
        slot.windowBase = kivdrv::optionSelectWindowBase(pos);
        switch (pos.id) {
            case kPos917D:
            case kPosEFCB:
                // The port base is the low six bits of p56 in 1,024-byte steps: p56 = 0x45 gives
                // 0x05 << 10 = 0x1400.
                slot.ioBase = static_cast<uint32_t>(pos.p56 & 0x3F) << 10;
                WRITE_PORT_UCHAR(slot.ioBase, 0);
                WRITE_PORT_UCHAR(slot.ioBase + 1, 8);
                if ((pos.p23 & 0x40) != 0) slot.irq = 11;
                // Two ports only for kPosEFCB on a board other than 0xEE7E; kPos917D always has
                // one.
                slot.ports = pos.id == kPosEFCB && pos.boardId != 0xEE7E ? 2 : 1;
                // On a board that boardExtendsSlot5 accepts, slot 5 becomes the power adapter and
                // the clock's power bytes are read.
                if (i == 5 && kivdrv::boardExtendsSlot5(pos.boardId)) {
                    slot.adapterId = kAdapterPowerSlot5;
                    readPowerBytes(ext);
                }
                break;
            case kPosE012:
            case kPosEECE:
            case kPosEECF:
                slot.ports = 2;
                break;
            case kPosFFE2:
                slot.ports = 2;
                // Board 0xFFDA gets its own adapter id; any other board reads the power bytes.
                if (pos.boardId == 0xFFDA) {
                    slot.adapterId = kAdapterBoardFFDA;
                } else {
                    readPowerBytes(ext);
                }
                break;
            // An unknown id leaves the slot absent and skips markFound and the first and last slot
            // bookkeeping.
            default:
                slot.present = 0;
                slot.adapterId = 0;
                slot.slotType = kSlotTypeNone;
                continue;
        }
        markFound(ext, i);
        ext->lastSlot = i;
        if (ext->firstSlot == 0) ext->firstSlot = i;
    }
}

}  // namespace

void DcsDiscover(DcsExtension* ext) {
    // The communication driver takes every bus but an AT as the option-select bus, no value included.
    if (kivdrv::queryBusIdentifier() == BusIdentifier::At) {
        isaProbe(ext);
    } else {
        optionSelectProbe(ext);
    }
    // A slot is present only with a window to map: never physical page 0.
    for (DcsSlot& slot : ext->slot) {
        // This runs after either probe, so it also drops a card whose configuration gave a zero
        // window.
        if (slot.present != 0 && slot.windowBase == 0) slot.present = 0;
    }
}

// Returns false with status set when the list cannot be allocated or the report fails. It returns
// false with STATUS_SUCCESS when the report names a conflict.
bool DcsReportResources(DRIVER_OBJECT* driver, DcsExtension* ext, DcsVectorQuery* query, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    ULONG present = 0;
    // firstSlot 0 means no adapter, so the n != 0 test skips the loop and the list holds no
    // descriptors.
    for (uint32_t n = ext->firstSlot; n != 0 && n <= ext->lastSlot; ++n) present += ext->slot[n].present;
    // Each present slot gets three descriptors (interrupt, port, memory): two present slots give
    // six.
    const ULONG size = resourceListSize(3 * present);
    auto* list = static_cast<CM_RESOURCE_LIST*>(ExAllocatePoolWithTag(NonPagedPool, size, poolTag("Dcs ")));
    if (list == nullptr) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return false;
    }
    RtlZeroMemory(list, size);
    list->Count = 1;
    CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
    full.InterfaceType = ext->interfaceType;
    full.BusNumber = 0;
    full.PartialResourceList.Count = 3 * present;
    CM_PARTIAL_RESOURCE_DESCRIPTOR* d = full.PartialResourceList.PartialDescriptors;
    for (uint32_t n = ext->firstSlot; n != 0 && n <= ext->lastSlot; ++n) {
        const DcsSlot& slot = ext->slot[n];
        if (slot.present == 0) continue;
        // The vector query fills query with the line's irql and affinity. Only the affinity goes
        // into the descriptor, and the next slot's query overwrites both.
        HalGetInterruptVector(ext->interfaceType, 0, slot.irq, slot.irq, &query->irql, &query->affinity);
        d->Type = CmResourceTypeInterrupt;
        d->ShareDisposition = CmResourceShareDriverExclusive;
        d->Flags = CM_RESOURCE_INTERRUPT_LATCHED;
        d->u.Interrupt.Level = slot.irq;
        d->u.Interrupt.Vector = slot.irq;
        d->u.Interrupt.Affinity = static_cast<ULONG>(query->affinity);
        ++d;
        d->Type = CmResourceTypePort;
        d->ShareDisposition = CmResourceShareShared;
        d->Flags = CM_RESOURCE_PORT_IO;
        d->u.Port.Start.QuadPart = slot.ioBase;
        // The reported port range is always kReportedPorts long, whatever slot.ports holds.
        d->u.Port.Length = kivdrv::kReportedPorts;
        ++d;
        d->Type = CmResourceTypeMemory;
        d->ShareDisposition = CmResourceShareDriverExclusive;
        d->Flags = CM_RESOURCE_MEMORY_READ_WRITE;
        d->u.Memory.Start.QuadPart = slot.windowBase;
        d->u.Memory.Length = kWindowSize;
        ++d;
    }
    UNICODE_STRING className;
    RtlInitUnicodeString(&className, kivdrv::kResourceClassName);
    BOOLEAN conflict = FALSE;
    *status = IoReportResourceUsage(&className, driver, list, size, nullptr, nullptr, 0, FALSE, &conflict);
    // The list is freed right after the report, whatever its outcome.
    ExFreePool(list);
    if (!NT_SUCCESS(*status)) return false;
    return conflict == FALSE;
}

}  // namespace kivdcs
