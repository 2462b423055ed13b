/*
 * Performs the machine probes used to locate adapter cards. Registry reads give the bus identifier
 * and the I/O address list. Port reads cover option-select slots, identification ports and
 * configuration bytes. A one-byte physical memory read serves the BIOS checks, and arithmetic
 * turns option-select ids and option bytes into window addresses. readOptionSelectSlot must write
 * the select ports in order: system board first, then the slot, deselecting each before moving on.
 */
#include "drivers/common/MachineProbe.h"

#include <string_view>

namespace kivdrv {

using namespace nt;

namespace {

constexpr ULONG kSystemBoardSetup = 0x94;
constexpr ULONG kAdapterSetup = 0x96;
constexpr ULONG kOptionSelectRegisters = 0x100;
constexpr UCHAR kSelectSystemBoard = 0x7F;
constexpr UCHAR kDeselectSystemBoard = 0xFF;

// Length counts bytes, not characters, and the buffer need not end in a null, so the view is sized
// from Length.
std::u16string_view view(const UNICODE_STRING& s) {
    return {s.Buffer, s.Length / sizeof(WCHAR)};
}

}  // namespace

BusIdentifier queryBusIdentifier() {
    UNICODE_STRING value{};
    // The zeroed second entry ends the query table.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // With DIRECT and a UNICODE_STRING context, the query allocates the string buffer, which is
    // why it is freed on both paths. REQUIRED turns a missing value into a failed query.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = kIdentifierValue;
    table[0].EntryContext = &value;
    table[0].DefaultType = REG_SZ;
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kSystemKeyPath, table, nullptr, nullptr))) {
        RtlFreeUnicodeString(&value);
        return BusIdentifier::None;
    }
    UNICODE_STRING at;
    RtlInitUnicodeString(&at, kAtIdentifier);
    // The comparison is case-sensitive (FALSE), so "at/at compatible" yields Other.
    const bool isAt = RtlCompareUnicodeString(&value, &at, FALSE) == 0;
    RtlFreeUnicodeString(&value);
    return isAt ? BusIdentifier::At : BusIdentifier::Other;
}

bool queryIoAddresses(IoAddressList& list) {
    UNICODE_STRING value{};
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = kIoAddressValue;
    table[0].EntryContext = &value;
    table[0].DefaultType = REG_SZ;
    // Without REQUIRED, a missing value yields this default, so a failed query means the key
    // itself could not be read.
    table[0].DefaultData = kIoAddressDefault;
    const NTSTATUS status =
        RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kVeskKeyPath, table, nullptr, nullptr);
    // On failure the caller's list is left as it was.
    if (NT_SUCCESS(status)) list = IoAddressList::parse(view(value));
    RtlFreeUnicodeString(&value);
    return NT_SUCCESS(status);
}

OptionSelectSlot readOptionSelectSlot(unsigned slot) {
    OptionSelectSlot s{};
    WRITE_PORT_UCHAR(kSystemBoardSetup, kSelectSystemBoard);
    s.boardId = READ_PORT_USHORT(kOptionSelectRegisters);
    WRITE_PORT_UCHAR(kSystemBoardSetup, kDeselectSystemBoard);
    // For example, slot 1 is selected by writing 8 to 0x96.
    WRITE_PORT_UCHAR(kAdapterSetup, static_cast<UCHAR>(slot + 7));
    s.id = READ_PORT_USHORT(kOptionSelectRegisters);
    s.p23 = READ_PORT_USHORT(kOptionSelectRegisters + 2);
    // p23 is read at 0x102 and p56 at 0x105.
    s.p56 = READ_PORT_USHORT(kOptionSelectRegisters + 5);
    WRITE_PORT_UCHAR(kAdapterSetup, 0);
    return s;
}

bool isIsaBase(uint32_t base) {
    for (uint32_t b : kIsaBases) {
        if (b == base) return true;
    }
    return false;
}

IdPortCard readIdPortCard(uint32_t base) {
    switch (READ_PORT_USHORT(base + kIdPortOffset)) {
        case 0xEECF:
            return IdPortCard::OnePort;
        case 0xEFCA:
            return IdPortCard::OnePortEFCA;
        case 0xEFCB:
            return IdPortCard::TwoPorts;
        default:
            return IdPortCard::None;
    }
}

uint32_t optionSelectWindowBase(const OptionSelectSlot& slot) {
    switch (slot.id) {
        case kPos917D:
        case kPosEFCB:
            // For example, p23 = 0x86 has bit 7 set and (0x86 >> 1) & 0xF = 3, giving (3 + 0x60)
            // << 13 = 0xC6000.
            return selectedWindowBase(slot.p23);
        case kPosE012:
            // For example, p23 = 0x06 gives 3 * 0x4000 + 0xC2800 = 0xCE800.
            return ((slot.p23 >> 1) & 7u) * 0x4000u + 0xC2800u;
        case kPosEECE:
        case kPosEECF:
            return kFixedWindow;
        case kPosFFE2:
            // For example, p23 = 0x04 gives 0xDC000 - 2 * 0x8000 = 0xCC000.
            return kFixedWindow - ((slot.p23 >> 1) & 3u) * 0x8000u;
        default:
            return 0;
    }
}

bool boardExtendsSlot5(uint16_t boardId) {
    switch (boardId) {
        case 0xEE7D:
        case 0xEE7E:
        case 0xFFDB:
        case 0xFFE4:
        case 0xFFE5:
            return true;
        default:
            return false;
    }
}

uint8_t readPhysicalByte(uint32_t address) {
    auto* mapped = static_cast<volatile UCHAR*>(MmMapIoSpace(PHYSICAL_ADDRESS{address}, 1, MmNonCached));
    if (mapped == nullptr) return 0xFF;
    const uint8_t value = READ_REGISTER_UCHAR(mapped);
    // The unmap uses the same one-byte length as the map.
    MmUnmapIoSpace(const_cast<UCHAR*>(mapped), 1);
    return value;
}

bool readConfigBytes(uint32_t ioBase, uint8_t (&bytes)[4]) {
    bool answered = true;
    for (uint32_t i = 0; i < 4; ++i) {
        bytes[i] = READ_PORT_UCHAR(ioBase + i);
        // All four bytes are always read and stored, even after one reads 0xFF.
        answered = answered && bytes[i] != 0xFF;
    }
    return answered;
}

SystemBoard systemBoardAt220(uint8_t modelByte) {
    const uint8_t bios = readPhysicalByte(kBiosIdAddress);
    if (bios == 0x34) return SystemBoard::Bios34;
    // The caller supplies the model byte; only a BIOS byte of 0xFF, including a failed mapping,
    // lets it be considered.
    if (bios == 0xFF && modelByte == 0xF8) return SystemBoard::BiosF8;
    return SystemBoard::None;
}

void withdrawResourcesAndLink(DRIVER_OBJECT* driver, const WCHAR* linkName) {
    UNICODE_STRING className;
    RtlInitUnicodeString(&className, kResourceClassName);
    CM_RESOURCE_LIST empty{};
    BOOLEAN conflict = FALSE;
    // Reporting an empty list replaces whatever this driver reported earlier, and the conflict
    // flag is ignored.
    IoReportResourceUsage(&className, driver, &empty, sizeof empty, nullptr, nullptr, 0, FALSE, &conflict);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, linkName);
    IoDeleteSymbolicLink(&link);
}

}  // namespace kivdrv
