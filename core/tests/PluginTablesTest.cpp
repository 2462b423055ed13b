// The adapter and device tables as shipped, and the lookups the slots make in them.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "core/slots/PluginTables.h"

namespace {

// Checks the shipped adapter and device tables row by row, then the PluginTables lookups over
// them. The first test pins the table sizes and the built-in, sniffer and identification rules,
// then compares sample rows field by field. The second test checks that device lookups by address
// and requested class, and adapter lookups by key, return the first matching row or -1. This
// helper holds the rule every non-empty library name meets: longer than four characters, shorter
// than twenty, and ending in ".dll".
bool isLibraryName(std::string_view name) {
    return name.size() > 4 && name.size() < 20 && name.ends_with(".dll");
}

TEST(PluginTables, RowsAsShipped) {
    // Pinning the sizes keeps the row indices used in the cases below meaningful.
    ASSERT_EQ(std::size(AdapterTable), 16u);
    ASSERT_EQ(std::size(DeviceTable), 149u);

    // Built-in classes have no library and start loaded; every other row names a ".dll" and starts not.
    for (const AdapterTableRow& row : AdapterTable) {
        // An empty library string marks a built-in adapter, which must be loaded from the start.
        const bool builtIn = row.library[0] == '\0';
        EXPECT_EQ(row.loaded, builtIn ? 1 : 0) << row.adapterKey;
        EXPECT_TRUE(builtIn || isLibraryName(row.library)) << row.library;
        // Exactly the classes 1400 and 1910 are built in.
        EXPECT_EQ(builtIn, row.adapterClass == 1400 || row.adapterClass == 1910) << row.adapterKey;
    }
    for (const DeviceTableRow& row : DeviceTable) {
        // Rows at address 0xFE are sniffer rows, loaded from the start and with no first library;
        // every other row names one.
        const bool sniffer = row.address == 0xFE;
        EXPECT_EQ(row.loaded, sniffer ? 1 : 0) << row.address;
        EXPECT_EQ(row.library1[0] == '\0', sniffer) << row.address;
        EXPECT_TRUE(sniffer || isLibraryName(row.library1)) << row.library1;
        // The second library is optional, but if present it follows the same name rule.
        EXPECT_TRUE(row.library2[0] == '\0' || isLibraryName(row.library2)) << row.library2;
        // Only identification rows make a class other than the one asked for.
        if (row.requestedClass == kIdentifyClass) {
            EXPECT_NE(row.pdevClass, kIdentifyClass) << row.address;
        } else {
            EXPECT_EQ(row.pdevClass, row.requestedClass) << row.address;
        }
    }

    struct AdapterCase {
        size_t index;
        AdapterTableRow row;
    };
    // Index 6 and index 15 are the two built-in rows, with empty library names and loaded set.
    const AdapterCase adapterRows[] = {
        {0, {0xEECF, 3000, "kiva7321.dll", 0}},  {4, {3, 3300, "kiva7330.dll", 0}}, {6, {0, 1400, "", 1}},
        {13, {0x917D, 3800, "kiva7334.dll", 0}}, {15, {10, 1910, "", 1}},
    };
    for (const auto& c : adapterRows) {
        const AdapterTableRow& row = AdapterTable[c.index];
        EXPECT_EQ(row.adapterKey, c.row.adapterKey) << c.index;
        EXPECT_EQ(row.adapterClass, c.row.adapterClass) << c.index;
        EXPECT_STREQ(row.library, c.row.library) << c.index;
        EXPECT_EQ(row.loaded, c.row.loaded) << c.index;
    }
    struct DeviceCase {
        size_t index;
        DeviceTableRow row;
    };
    const DeviceCase deviceRows[] = {
        {0, {0x10, 1700, 15900, "kivk50.dll", "kivkbd.dll", 0}},
        {14, {0x1C, 18400, 18400, "kivkob50.dll", "kivkbdob.dll", 0}},  // the same row of 0x1D differs
        {34, {0x1D, 18400, 18400, "kivkob50.dll", "kivk20an.dll", 0}},
        {84, {0x41, 10500, 10500, "kivmsrj.dll", "", 0}},
        {108, {0x86, 1700, 8300, "kivn30s.dll", "kivnvram.dll", 0}},
        {135, {0x81, 15500, 15500, "kivkbdsp.dll", "kivk20an.dll", 0}},
        {141, {0x82, 10700, 10700, "kivms3sp.dll", "", 0}},
        {148, {0xFE, 1930, 1930, "", "", 1}},
    };
    for (const auto& c : deviceRows) {
        const DeviceTableRow& row = DeviceTable[c.index];
        EXPECT_EQ(row.address, c.row.address) << c.index;
        EXPECT_EQ(row.requestedClass, c.row.requestedClass) << c.index;
        EXPECT_EQ(row.pdevClass, c.row.pdevClass) << c.index;
        EXPECT_STREQ(row.library1, c.row.library1) << c.index;
        EXPECT_STREQ(row.library2, c.row.library2) << c.index;
        EXPECT_EQ(row.loaded, c.row.loaded) << c.index;
    }
}

TEST(PluginTables, LookupsTakeTheFirstMatchingRow) {
    PluginTables& tables = PluginTables::instance();
    struct DeviceCase {
        uint8_t address;
        int requested;
        int pdevClass;  // 0: no row
        const char* library1;
        const char* library2;
    };
    const DeviceCase devices[] = {
        {0x10, 1700, 15900, "kivk50.dll", "kivkbd.dll"},
        {0x41, 1700, 10200, "kivmsr1.dll", ""},
        {0x1D, 18400, 18400, "kivkob50.dll", "kivk20an.dll"},
        {0x24, 5700, 5700, "kivdoper.dll", ""},
        {0x81, 15800, 15800, "kivkbdsp.dll", "kivk20an.dll"},
        {0x82, 10600, 10600, "kivms2sp.dll", ""},
        {0xFE, 1800, 1800, "", ""},
        {0x81, 1700, 0, nullptr, nullptr},  // planar devices have no identification object
        {0x90, 1700, 0, nullptr, nullptr},
        {0x10, 15900, 0, nullptr, nullptr},  // a class made by identification is not asked for itself
    };
    for (const auto& c : devices) {
        // -1 means no row matches both address and requested class.
        const int index = tables.FindDeviceRow(c.address, c.requested);
        if (c.pdevClass == 0) {
            EXPECT_EQ(index, -1) << int{c.address} << "/" << c.requested;
            continue;
        }
        ASSERT_GE(index, 0) << int{c.address} << "/" << c.requested;
        const DeviceTableRow row = tables.DeviceRow(index);
        EXPECT_EQ(row.pdevClass, c.pdevClass) << int{c.address};
        EXPECT_STREQ(row.library1, c.library1) << int{c.address};
        EXPECT_STREQ(row.library2, c.library2) << int{c.address};
        // No earlier row matches.
        for (int i = 0; i < index; ++i) {
            const DeviceTableRow earlier = tables.DeviceRow(i);
            EXPECT_FALSE(earlier.address == c.address && earlier.requestedClass == c.requested) << i;
        }
    }

    struct AdapterCase {
        uint16_t key;
        int adapterClass;  // 0: no row
    };
    // Keys 3 and 0xFFE2 both map to class 3300. Key 0 maps to 1400, the row a planar slot's
    // adapterKey of 0 uses, while 0xF803 has no row of its own.
    const AdapterCase adapters[] = {{0xEECF, 3000}, {3, 3300},      {0xFFE2, 3300}, {0, 1400},
                                    {10, 1910},     {0x917D, 3800}, {7, 0},         {0xF803, 0}};
    for (const auto& c : adapters) {
        const int index = tables.FindAdapterRow(c.key);
        if (c.adapterClass == 0) {
            EXPECT_EQ(index, -1) << c.key;
        } else {
            ASSERT_GE(index, 0) << c.key;
            EXPECT_EQ(tables.AdapterRow(index).adapterClass, c.adapterClass) << c.key;
        }
    }
}

}  // namespace
