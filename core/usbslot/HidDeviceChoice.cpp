/*
 * Turns one HID interface into a device choice by reading the device table. FindUsageRow picks the
 * row from the top-level usage and whether the vendor is the maker's. ClassFor and AddressFor use
 * the row, product id and role to yield a class and an address. IsSwitchKeyboard spots a
 * keyboard's administration interface. Each lookup scans its table in order and takes the first
 * match.
 */
#include "core/usbslot/HidDeviceChoice.h"

#include <span>

namespace hidtable {

namespace {

// The value GetDeviceRole reports when no role is known.
constexpr uint16_t kNoRole = 0xFFFF;

// The class of the first range holding the product: true with it.
bool lookUp(std::span<const ProductClass> table, uint16_t productId, uint16_t& pdevClass) {
    for (const ProductClass& p : table) {
        if (productId >= p.first && productId <= p.last) {
            pdevClass = p.pdevClass;
            return true;
        }
    }
    return false;
}

}  // namespace

const UsageRow* FindUsageRow(uint16_t usage, bool makersVendor) {
    for (const UsageRow& row : kUsageRows) {
        // The first row with the usage decides: if it is restricted to the maker's vendor and the
        // vendor differs, the result is null and later rows are not tried.
        if (row.usage == usage) return makersVendor || row.anyVendor ? &row : nullptr;
    }
    return nullptr;
}

int ClassFor(const UsageRow& row, uint16_t productId, uint16_t role) {
    uint16_t found = 0;
    switch (row.maker) {
        case Maker::KbdSystem:
            return lookUp(kKbdSystemClasses, productId, found) ? found : 0;
        case Maker::KbdPos:
            return lookUp(kKbdPosClasses, productId, found) ? found : 0;
        case Maker::Msr:
            // Example: product 0x4603 falls in 0x4602 to 0x4607, giving -1 and no device; another
            // product gives 13600 for role 0 and 11000 for roles 1 and 2.
            if (lookUp(kMsrNone, productId, found)) return -1;
            return role == 0 ? kSystemMsrClass : kPosMsrClass;
        case Maker::KbdDisplay:
            if (lookUp(kKbdDisplayNone, productId, found)) return -1;
            return row.pdevClass;
        default:
            return row.pdevClass;
    }
}

bool AddressFor(const UsageRow& row, uint16_t productId, uint16_t role, uint8_t& address) {
    // Role 0xFFFF gets no address unless the row ignores the role.
    if (role == kNoRole && row.addressRule != AddressRule::NoRole) return false;
    switch (row.addressRule) {
        case AddressRule::NoRole:
        case AddressRule::Fixed:
            address = row.address;
            return true;
        case AddressRule::ByRole12:
            if (role == 1) {
                // Example: product 0x4812 in role 1 on the 0x1400 row gets 0x19 instead of 0x1C.
                address = row.maker == Maker::KbdPos && productId == kPluKeyboardProduct ? kPluKeyboardAddress
                                                                                         : row.address;
                return true;
            }
            if (role == 2) {
                address = row.address2;
                return true;
            }
            return false;
        case AddressRule::ByRole012:
            if (role > 2) return false;
            address = role == 0 ? row.address0 : role == 1 ? row.address : row.address2;
            return true;
        case AddressRule::ByRole1to4:
            if (role < 1 || role > 4) return false;
            // Example: role 3 on the 0x2A00 row gives 0x2A + 2 = 0x2C.
            address = static_cast<uint8_t>(row.address + role - 1);
            return true;
    }
    return false;
}

bool IsSwitchKeyboard(bool makersVendor, uint16_t productId, uint16_t usage) {
    uint16_t unused = 0;
    return makersVendor && usage == kAdminUsage && lookUp(kSwitchKeyboards, productId, unused);
}

}  // namespace hidtable
