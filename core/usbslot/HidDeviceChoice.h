// The HID device table read for one interface: which row its usage selects, the class its product id
// (and, for card readers, its role) selects, the address its role selects, and whether it is a keyboard
// to switch into the POS mode.
#pragma once

#include <cstdint>

#include "core/usbslot/HidDeviceTable.h"

namespace hidtable {

// The row of a top-level usage; rows not marked any-vendor only for the maker's vendor id. Null: none.
const UsageRow* FindUsageRow(uint16_t usage, bool makersVendor);

// The class of the device: a class id (0 for a keyboard product the table does not know, which no
// device table row serves), or -1 when the interface gets no device at all.
int ClassFor(const UsageRow& row, uint16_t productId, uint16_t role);

// The address the role selects; false when the role selects none in the row (0xFFFF never does).
bool AddressFor(const UsageRow& row, uint16_t productId, uint16_t role, uint8_t& address);

// A keyboard of the maker's that is asked to switch to the POS mode through this interface.
bool IsSwitchKeyboard(bool makersVendor, uint16_t productId, uint16_t usage);

}  // namespace hidtable
