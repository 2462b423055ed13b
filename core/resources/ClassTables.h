// What an open checks against the address and class tables, and the registered flags of the address
// table. A flag is set when a physical-device class names the address at registration or when a slot
// is built, and is never cleared; flags are set and read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/slots/AddressTable.h"
#include "core/slots/HighAddressTable.h"

// The class number of a device class name (exact, case-sensitive): 0, or 331 when the name is none of
// DeviceClassNames (number untouched).
int ClassNameToNumber(std::string_view name, int& number);

// 0 when the address is registered (below 0x80: its flag is set; 0x80 and above: it is in the high
// address table), else 307.
int CheckAddressRegistered(uint8_t address);

// 0 when the address belongs to the device class (below 0x80: the address table's class; 0x80 and
// above: the high address table's), else 319.
int CheckAddressClass(uint8_t address, int classNumber);

// Sets the registered flag of an address below 0x80; false (nothing written) for 0x80 and above.
bool SetAddressRegistered(uint8_t address);
bool IsAddressRegistered(uint8_t address);

// The address table with the registered flags as they stand now.
void CopyAddressTable(std::span<AddressTableRow, 128> out);

// The high address table's row of an address, or null.
const HighAddressRow* FindHighAddress(uint8_t address);
