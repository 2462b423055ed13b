// Discovery: which slots hold NVRAM and how it is reached; the resource report; the mappings.
#include "drivers/common/MachineProbe.h"
#include "drivers/kivnvram/NvrLayouts.h"
#include "drivers/kivnvram/NvrRoutines.h"

namespace kivnvram {

using namespace nt;
using kivdrv::BusIdentifier;

namespace {

using kivdrv::kPos917D;
using kivdrv::kPosEFCB;
using kivdrv::kPosFFE2;

// Room for 17 partial descriptors: two per slot, eight slots at most.
constexpr ULONG kReportPartials = 17;

// Copies a layout into the slot. A layout address that is not fixed is an offset in the card's
// window, so windowBase must be set first: window 0xCA000 plus offset 0x800 gives 0xCA800. Area 1
// is cleared, area 2 starts at 0, and every area's state becomes 0. nvramType is overwritten as
// well, so a caller that set it beforehand has to restore it.
void apply(NvramSlot& slot, const NvrLayout& layout) {
    slot.accessMethod = layout.method;
    slot.size = layout.size;
    slot.nvramAddress = layout.fixed ? layout.address : slot.windowBase + layout.address;
    slot.areaBase = layout.areaBase;
    slot.skipStart = layout.skipStart;
    slot.skipLength = layout.skipLength;
    slot.pageSize = layout.pageSize;
    slot.pageCount = layout.pageCount;
    slot.areas[0] = {layout.area0Start, layout.area0Length, 0};
    slot.areas[1] = {0, 0, 0};
    slot.areas[2] = {0, layout.area2Length, 0};
    slot.nvramType = layout.nvramType;
}

// Linear search of the table by adapter id. An id not in the table yields nullptr, which the probe
// treats as an empty slot.
const NvrLayout* optionSelectLayout(uint16_t id) {
    for (const NvrOptionSelectRow& row : kOptionSelectLayouts) {
        if (row.id == id) return &row.layout;
    }
    return nullptr;
}

// Reads the option-select data of every slot from kFirstSlot to kLastSlot. firstSlot comes from
// the first slot with a known id, which relies on the globals starting at 0. lastSlot comes from
// the last such slot, so empty slots may lie between the two.
void optionSelectProbe(NvrGlobals* g) {
    for (unsigned i = kFirstSlot; i <= kLastSlot; ++i) {
        const kivdrv::OptionSelectSlot pos = kivdrv::readOptionSelectSlot(i);
        NvramSlot& slot = g->slots[i];
        // The raw id is kept as the kind even for an unknown card; that slot stays not present.
        slot.kind = pos.id;
        const NvrLayout* layout = optionSelectLayout(pos.id);
        if (layout == nullptr) {
            slot.present = 0;
            slot.windowBase = 0;
            continue;
        }
        slot.present = 1;
        g->lastSlot = i;
        if (g->firstSlot == 0) g->firstSlot = i;
        slot.windowBase = kivdrv::optionSelectWindowBase(pos);
        // Only these two ids take an I/O base: the low six bits of p56 in 1 KB steps, so p56 0x05
        // gives 0x1400.
        if (pos.id == kPosEFCB || pos.id == kPos917D)
            slot.ioBase = static_cast<uint32_t>(pos.p56 & 0x3F) << 10;
        // Comes after windowBase, because apply adds the window to a layout address that is not
        // fixed.
        apply(slot, *layout);
        if (pos.id == kPosFFE2 && pos.boardId == 0xFFDA) slot.kind = kKindBoardFFDA;
        // Runs after apply so that its values replace the table's. Area 0 keeps the table's start
        // and only its length changes; area 2 stays as the table set it.
        if ((pos.id == kPosEFCB || pos.id == kPos917D) && i == 5 && kivdrv::boardExtendsSlot5(pos.boardId)) {
            slot.kind = kKindSlot5;
            slot.areaBase = kSlot5AreaBase;
            slot.size = kSlot5Size;
            slot.nvramType = kSlot5NvramType;
            slot.areas[0].length = kSlot5Area0Length;
        }
    }
}

// Kinds 1 and 6 keep the system NVRAM: its first page gets bit 7 of one byte set.
void markSystemPage(uint32_t nvramAddress) {
    // Maps the page uncached and sets bit 7 of the mark byte by read-modify-write, so the other
    // bits are kept, then unmaps it. If the page cannot be mapped, nothing is marked.
    auto* page = static_cast<volatile uint8_t*>(
        MmMapIoSpace(PHYSICAL_ADDRESS{nvramAddress}, kSystemPageSize, MmNonCached));
    if (page == nullptr) return;
    const uint8_t value = READ_REGISTER_UCHAR(page + kSystemPageMarkByte);
    WRITE_REGISTER_UCHAR(page + kSystemPageMarkByte, static_cast<uint8_t>(value | 0x80));
    MmUnmapIoSpace(const_cast<uint8_t*>(page), kSystemPageSize);
}

void isaProbe(NvrGlobals* g) {
    // Read before the slot loop. Only a kind-0 slot at 0x220 uses it, to tell which system board
    // is there.
    const uint8_t model = kivdrv::readPhysicalByte(kivdrv::kModelByteAddress);
    kivdrv::IoAddressList list;
    // Without an address list, one slot at 0x220 of kind 0 is assumed. The loop below may turn it
    // into a system-board kind or drop it.
    if (!kivdrv::queryIoAddresses(list)) {
        g->slots[1].ioBase = 0x220;
        g->slots[1].kind = 0;
        g->firstSlot = 1;
        g->lastSlot = 1;
    } else {
        g->firstSlot = 1;
        for (unsigned n = 1; n <= list.count(); ++n) {
            NvramSlot& slot = g->slots[n];
            // A bad entry keeps kind 0 and a nonzero status, so the configuration loop skips it
            // and it never becomes present.
            if (list.slot(n).bad) {
                slot.status = kNvrBadAddressEntry;
            } else {
                slot.kind = kKindIsa;
                slot.nvramType = 0;
                slot.ioBase = list.slot(n).ioBase;
            }
            // Each list entry n is slot n, so lastSlot ends at the list's count.
            g->lastSlot = n;
        }
    }

    for (uint32_t base : kivdrv::kIdPortBases) {
        const kivdrv::IdPortCard card = kivdrv::readIdPortCard(base);
        uint16_t kind = 0;
        if (card == kivdrv::IdPortCard::OnePort || card == kivdrv::IdPortCard::TwoPorts) kind = kKindIdPort;
        if (card == kivdrv::IdPortCard::OnePortEFCA) kind = kKindIdPortEFCA;
        // An identification-port card is appended after the listed slots while one is free. Other
        // cards, and cards that would land past kLastSlot, are left out.
        if (kind == 0 || g->lastSlot + 1 > kLastSlot) continue;
        NvramSlot& slot = g->slots[++g->lastSlot];
        slot.kind = kind;
        slot.ioBase = base;
        // Set here, but the loop below clears it again when the card gives no configuration bytes.
        slot.present = 1;
    }

    // Visits every slot from first to last, appended ones included. Kind 0 or a failed
    // readConfigBytes leaves the slot absent.
    for (uint32_t n = g->firstSlot; n <= g->lastSlot; ++n) {
        NvramSlot& slot = g->slots[n];
        if (slot.status != 0) continue;
        uint8_t b[4];
        const bool answered = kivdrv::readConfigBytes(slot.ioBase, b);
        if (slot.kind == 0 && slot.ioBase == 0x220) {
            switch (kivdrv::systemBoardAt220(model)) {
                case kivdrv::SystemBoard::Bios34:
                    slot.kind = kKindSystemBoard34;
                    // nvramType 1 marks system-board NVRAM; it is put back after apply below.
                    slot.nvramType = 1;
                    break;
                case kivdrv::SystemBoard::BiosF8:
                    slot.kind = kKindSystemBoardF8;
                    slot.nvramType = 1;
                    break;
                case kivdrv::SystemBoard::None:
                    break;
            }
        }
        if (slot.kind == 0 || !answered) {
            // Skipped: an identification-port card without its configuration has nothing to map.
            slot.present = 0;
            continue;
        }
        slot.present = 1;
        if (kivdrv::isIsaBase(slot.ioBase)) {
            slot.windowBase = kivdrv::isaWindowBase(b[2]);
            // apply writes the ISA layout's nvramType 0, so the value chosen above is saved and
            // restored.
            const uint16_t nvramType = slot.nvramType;
            apply(slot, kIsaLayout);
            slot.nvramType = nvramType;
            // The banks begin at a 4 KB page chosen by the low five bits of the first
            // configuration byte: b0 0x10 gives (0xD0 + 0x10) × 4096 = 0xE0000.
            slot.nvramAddress = (0xD0u + (b[0] & 0x1Fu)) * 4096u;
            if (slot.kind == kKindSystemBoardF8 || slot.kind == kKindSystemBoard34)
                markSystemPage(slot.nvramAddress);
        } else {
            // Other cards report their window through the window-select register instead.
            const uint8_t f = READ_PORT_UCHAR(slot.ioBase + kivdrv::kWindowSelectOffset);
            slot.windowBase = kivdrv::selectedWindowBase(f);
            apply(slot, slot.kind == kKindIdPortEFCA ? kIdPortEFCALayout : kIdPortLayout);
        }
    }
}

// The length that is mapped and reported. For the mapped method it is the whole NVRAM; otherwise
// it is one page window, pageSize × pageCount, such as 4096 × 2 = 8192 for the ISA layout or 2048
// × 1 for 2 KB banks.
uint32_t mappedLength(const NvramSlot& slot) {
    return slot.accessMethod == kMethodMapped ? slot.size : slot.pageSize * slot.pageCount;
}

void reportResources(DRIVER_OBJECT* driver, NvrGlobals* g) {
    // Sized for kReportPartials whatever number of slots is present; the Count set after the loop
    // tells how many are filled.
    constexpr ULONG kSize = resourceListSize(kReportPartials);
    auto* list = static_cast<CM_RESOURCE_LIST*>(ExAllocatePoolWithTag(NonPagedPool, kSize, poolTag("Ddk ")));
    if (list == nullptr) return;  // nothing reported; the driver works on
    RtlZeroMemory(list, kSize);
    list->Count = 1;
    CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
    full.InterfaceType = Isa;
    full.BusNumber = 0;
    CM_PARTIAL_RESOURCE_DESCRIPTOR* d = full.PartialResourceList.PartialDescriptors;
    ULONG count = 0;
    // The n != 0 test stops the loop when no slot was found and firstSlot is still 0.
    for (uint32_t n = g->firstSlot; n != 0 && n <= g->lastSlot; ++n) {
        const NvramSlot& slot = g->slots[n];
        if (slot.present == 0) continue;
        d->Type = CmResourceTypePort;
        // Ports are reported shared, while the NVRAM memory below is exclusive to this driver.
        d->ShareDisposition = CmResourceShareShared;
        d->Flags = CM_RESOURCE_PORT_IO;
        d->u.Port.Start.QuadPart = slot.ioBase;
        d->u.Port.Length = kivdrv::kReportedPorts;
        ++d;
        d->Type = CmResourceTypeMemory;
        d->ShareDisposition = CmResourceShareDriverExclusive;
        d->Flags = CM_RESOURCE_MEMORY_READ_WRITE;
        d->u.Memory.Start.QuadPart = slot.nvramAddress;
        d->u.Memory.Length = mappedLength(slot);
        ++d;
        count += 2;
    }
    // Two partial descriptors per present slot.
    full.PartialResourceList.Count = count;
    UNICODE_STRING className;
    RtlInitUnicodeString(&className, kivdrv::kResourceClassName);
    BOOLEAN conflict = FALSE;
    // A conflict is not acted on: the NVRAM serves whatever the report says.
    IoReportResourceUsage(&className, driver, list, kSize, nullptr, nullptr, 0, FALSE, &conflict);
    ExFreePool(list);
}

// Runs after the report. A present slot using the port method needs no mapping and is usable at
// once; the others map mappedLength bytes uncached. When a mapping fails, mapped stays null, so
// unload has nothing to unmap for that slot. kNvrSuccess, which checkSlot requires, is set only
// here.
void mapSlots(NvrGlobals* g) {
    for (uint32_t n = g->firstSlot; n != 0 && n <= g->lastSlot; ++n) {
        NvramSlot& slot = g->slots[n];
        if (slot.present == 0) continue;
        if (slot.accessMethod != kMethodPorts) {
            const uint32_t length = mappedLength(slot);
            slot.mapped = static_cast<volatile uint8_t*>(
                MmMapIoSpace(PHYSICAL_ADDRESS{slot.nvramAddress}, length, MmNonCached));
            if (slot.mapped == nullptr) {
                // Unmapped NVRAM is no NVRAM: every request on the slot answers so.
                slot.status = kNvrNoNvram;
                continue;
            }
            slot.mappedLength = length;
        }
        slot.status = kNvrSuccess;
    }
}

}  // namespace

// The probe fills the slots, the report reads their ports and addresses, and mapping comes last,
// setting the statuses the dispatch routines check.
void NvrDiscover(DRIVER_OBJECT* driver, NvrGlobals* g) {
    // The option-select probe only for a value read that is not an AT; the ISA probe otherwise.
    if (kivdrv::queryBusIdentifier() == BusIdentifier::Other) {
        optionSelectProbe(g);
    } else {
        isaProbe(g);
    }
    reportResources(driver, g);
    mapSlots(g);
}

}  // namespace kivnvram
