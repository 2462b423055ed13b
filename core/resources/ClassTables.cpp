/*
 * Answers an open's questions against the device class names, the address table and the high
 * address table. Addresses below 0x80 are registered through per-address atomic flags, and
 * addresses from 0x80 up are registered by being present in the high address table.
 */
#include "core/resources/ClassTables.h"

#include <algorithm>
#include <atomic>

#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/resources/DeviceClassNames.h"

namespace {

constexpr int kAddressNotRegistered = 307;
constexpr int kAddressClassMismatch = 319;

// Constant-initialised, so registrations from static objects of any library see it whatever the order
// of initialisation.
constinit std::atomic<uint8_t> registeredFlags[128] = {};

}  // namespace

int ClassNameToNumber(std::string_view name, int& number) {
    for (const DeviceClassName& row : DeviceClassNames) {
        if (name == row.name) {
            number = row.classNumber;
            return POS_SUCCESS;
        }
    }
    // On failure `number` is left as it was, so a caller must not read it.
    return kStatusInvalidClass;
}

const HighAddressRow* FindHighAddress(uint8_t address) {
    for (const HighAddressRow& row : HighAddressTable) {
        if (row.highAddress == address) return &row;
    }
    return nullptr;
}

bool SetAddressRegistered(uint8_t address) {
    // The flag array has 128 entries, so 0x80 and above has no flag to set.
    if (address >= 0x80) return false;
    registeredFlags[address].store(1, std::memory_order_release);
    return true;
}

bool IsAddressRegistered(uint8_t address) {
    return address < 0x80 && registeredFlags[address].load(std::memory_order_acquire) != 0;
}

int CheckAddressRegistered(uint8_t address) {
    // Only low addresses depend on a registration having happened first; a high address passes as
    // soon as it has a row.
    if (address < 0x80) return IsAddressRegistered(address) ? POS_SUCCESS : kAddressNotRegistered;
    return FindHighAddress(address) != nullptr ? POS_SUCCESS : kAddressNotRegistered;
}

int CheckAddressClass(uint8_t address, int classNumber) {
    if (address < 0x80) {
        return AddressTable[address].deviceClass == classNumber ? POS_SUCCESS : kAddressClassMismatch;
    }
    const HighAddressRow* row = FindHighAddress(address);
    return row != nullptr && row->deviceClass == classNumber ? POS_SUCCESS : kAddressClassMismatch;
}

void CopyAddressTable(std::span<AddressTableRow, 128> out) {
    // The table's own registered field is overwritten by the live flags, so the copy shows
    // registrations made after start-up.
    std::copy(std::begin(AddressTable), std::end(AddressTable), out.begin());
    for (size_t i = 0; i < out.size(); ++i)
        out[i].registered = IsAddressRegistered(static_cast<uint8_t>(i)) ? 1 : 0;
}
