// The vendor table the USB tree names devices from when they carry no manufacturer string: its shape
// (453 names in id order, ended by id 0, without the maker's own id) and what a lookup finds.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "kivusb/UsbVendorTable.h"
#include "platform/usbhost/Usb.h"

namespace {

// As the enumeration looks a vendor up: linearly, up to the row with id 0.
const char* lookUp(uint16_t id) {
    for (const UsbVendorName* v = kUsbVendorNames; v->id != 0; ++v)
        if (v->id == id) return v->name;
    return nullptr;
}

}  // namespace

TEST(UsbVendorTable, FourHundredFiftyThreeNamesInIdOrderEndedByIdZero) {
    constexpr size_t rows = std::size(kUsbVendorNames);
    ASSERT_EQ(rows, 454u);
    EXPECT_EQ(kUsbVendorNames[rows - 1].id, 0);
    EXPECT_EQ(kUsbVendorNames[rows - 1].name, nullptr);
    for (size_t i = 0; i + 1 < rows; ++i) {
        ASSERT_NE(kUsbVendorNames[i].name, nullptr) << i;
        EXPECT_GT(std::strlen(kUsbVendorNames[i].name), 0u) << i;
        EXPECT_NE(kUsbVendorNames[i].id, 0) << i;
        if (i > 0) {
            EXPECT_LT(kUsbVendorNames[i - 1].id, kUsbVendorNames[i].id) << i;  // each id once
        }
    }
}

TEST(UsbVendorTable, ALookupFindsTheListsNameAndNeverTheMakersId) {
    EXPECT_EQ(lookUp(plat::kDefaultMakerUsbVendorId), nullptr);
    const struct {
        uint16_t id;
        const char* name;
    } known[] = {
        {0x1D6B, "Linux Foundation"},           // every Linux root hub
        {0x051D, "American Power Conversion"},  // a UPS
        {0x8086, "Intel Corp."},
        {0x04B8, "Seiko Epson Corp."},
        {0x04F9, "Brother Industries, Ltd"},  // a printer maker with many devices listed
        {0x03F0, "HP, Inc"},                  // as the list names it now
    };
    for (const auto& k : known) {
        const char* name = lookUp(k.id);
        ASSERT_NE(name, nullptr) << std::hex << k.id;
        EXPECT_STREQ(name, k.name);
    }
    EXPECT_EQ(lookUp(0x0000), nullptr);
}
