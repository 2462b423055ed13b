// The HID adapter manager's view of the bus: the HID interfaces present (one record each) and the USB
// tree's devices (their clusters and roles), and the lookups over both (HIDAM.h).
#include <memory>
#include <new>
#include <string>

#include "core/log/DebugPrint.h"
#include "core/requests/PosStatus.h"
#include "core/usbslot/HIDAM.h"
#include "core/usbslot/HidamShared.h"
#include "kivusb/USBENUM.h"
#include "platform/base/CodePage.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"

using namespace plat;

namespace {

// Event id logged when the USB tree object or its record array cannot be allocated.
constexpr uint32_t kEventNoTree = 1912;
// The HID usage that GetKbdAdminPath matches on.
constexpr uint16_t kAdminUsage = 0x1500;

// A UTF-16 (little-endian) string into a fixed ANSI field, cut to the field, always terminated.
void toAnsiField(const uint8_t* utf16, size_t maxUnits, char* field, size_t fieldSize) {
    size_t out = 0;
    // out + 1 < fieldSize keeps one byte for the terminator; with fieldSize 4, at most 3
    // characters are written. maxUnits bounds how far the source is read. fieldSize must be at
    // least 1.
    for (size_t i = 0; i < maxUnits && out + 1 < fieldSize; ++i) {
        // Each unit is two bytes, low byte first, so the bytes 0x41, 0x00 give 0x41. Units are
        // converted one at a time, so a surrogate pair is not combined into one character.
        const char32_t unit = static_cast<char32_t>(utf16[2 * i] | utf16[2 * i + 1] << 8);
        if (unit == 0) break;
        const int ansi = unicodeToAnsi(unit);
        // A negative result from unicodeToAnsi means there is no ANSI character for the unit, so
        // it is written as '?'.
        field[out++] = ansi < 0 ? '?' : static_cast<char>(ansi);
    }
    field[out] = '\0';
}

}  // namespace

// ---- the HID interfaces ----

int HIDAM::FindHidDevices() {
    tprintf(">HIDAM::FindHidDevices enter\n");
    // Every record and the count are cleared first, so no record from an earlier call survives.
    for (HidDeviceRecord& r : hidRecords) r = HidDeviceRecord{};
    hidCount = 0;
    int rc = 0;
    const HidInterfaceSet set = hidGetInterfaceSet();
    int index = 0;
    for (; index < kMaxHidRecords; ++index) {
        tprintf(" HIDAM::FindHidDevices FOR loop count =0x%x\n", index);
        std::string path;
        const uint32_t error = set.path(static_cast<uint32_t>(index), path);
        // Only the end of the set stops the loop. Any other error skips that index and leaves its
        // record cleared, but the index is still counted.
        if (error == ERROR_NO_MORE_ITEMS) break;
        if (error != 0) continue;
        // rc keeps only the result of the last interface opened; earlier results are overwritten.
        rc = OpenHidDevice(path, hidRecords[index]);
    }
    // Counts every index visited, including skipped or failed ones with cleared records. If the
    // loop runs to the end, the count is kMaxHidRecords.
    hidCount = index;
    tprintf("<HIDAM::FindHidDevices TotalHidDevices = %d\n", hidCount);
    tprintf("<HIDAM::FindHidDevices exit rc=0x0%x\n", rc);
    return rc;
}

int HIDAM::OpenHidDevice(const std::string& path, HidDeviceRecord& record) {
    tprintf(">HIDAM::OpenHidDevice enter\n");
    Handle handle = kNullHandle;
    // Query only: no access rights, so a device another program holds still answers.
    if (createFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, false, handle) != 0) {
        tprintf("<HIDAM::OpenHidDevice exit rc=0x%x\n", 1);
        return 1;
    }
    record.handle = handle;
    // lastDevicePath is set for every interface that opens, even when a query below fails.
    hidam::copyField(path, lastDevicePath, sizeof lastDevicePath);
    hidam::copyField(path, record.path, sizeof record.path);
    tprintf("   DevicePath = %s\n", record.path);
    int rc = 0;
    HIDD_ATTRIBUTES attributes{};
    uint8_t serial[512] = {};
    HIDP_CAPS caps{};
    // The queries run in order, and the first failure skips the rest; hidpGetCaps needs the
    // preparsed data fetched first.
    if (!hidGetPreparsedData(handle, record.preparsed)) {
        tprintf(" HIDAM::OpenHidDevice GetPreparsedData failed\n");
        rc = 1;
    } else if (!hidGetAttributes(handle, attributes)) {
        tprintf("   GetAttribes failed\n");
        rc = 1;
    } else if (!hidGetSerialNumberString(handle, serial, sizeof serial)) {
        tprintf("   GetSerialNumberString failed\n");
        rc = 1;
    } else if (hidpGetCaps(record.preparsed, caps) != HIDP_STATUS_SUCCESS) {
        tprintf("   GetHidCaps failed\n");
        rc = 1;
    }
    // The preparsed data is freed on every path, so the record never holds it after this method
    // returns.
    if (record.preparsed != nullptr) hidFreePreparsedData(record.preparsed);
    record.preparsed = nullptr;
    // Attributes, caps and serial are copied only when every query succeeded; otherwise the record
    // keeps just the path.
    if (rc == 0) {
        record.attributes = attributes;
        record.caps = caps;
        // The 512-byte buffer holds 256 UTF-16 units.
        toAnsiField(serial, sizeof serial / 2, record.serial, sizeof record.serial);
        tprintf("   Serial Number = %s\n", record.serial);
        tprintf("   UPage = 0x%x, Usage = 0x%x, VID = 0x%x, PID = 0x%x, Ver(E/C) = 0x%x\n", caps.UsagePage,
                caps.Usage, attributes.VendorID, attributes.ProductID, attributes.VersionNumber);
    }
    // The handle is closed before returning, so no record keeps an open handle.
    closeHandle(handle);
    record.handle = kNullHandle;
    tprintf("<HIDAM::OpenHidDevice exit rc=0x%x\n", rc);
    return rc;
}

// ---- the USB tree ----

void HIDAM::FindHubDevices() {
    tprintf(">HIDAM::FindHubDevices enter\n");
    hubRecordCount = 0;
    // The nothrow allocation gives null instead of throwing; the failure is logged, and n stays 0.
    auto tree = std::unique_ptr<USBENUM>(new (std::nothrow) USBENUM);
    int n = 0;
    if (!tree) {
        LogEvent(kEventNoTree, POSERR_SYS_INTERNAL_ERROR);
    } else {
        tree->buildTreeInformation();
        n = tree->getNumberOfDevices();
    }
    // The old records are released before any new ones are made, so after a failed run the lookups
    // find nothing.
    hubRecords.reset();
    // Each device counted by the tree, hubs included, gets kHubRecordsPerDevice slots.
    const int room = kHubRecordsPerDevice * n;
    if (n > 0) {
        hubRecords.reset(new (std::nothrow) HubDeviceRecord[static_cast<size_t>(room)]);
        if (!hubRecords) {
            LogEvent(kEventNoTree, POSERR_SYS_INTERNAL_ERROR);
            tprintf(" HIDAM::FindHubDevices Memory alloc error\n");
        }
    }
    if (hubRecords) {
        for (int i = 0; i < n; ++i) {
            USBDEV* device = tree->getDevice(i);
            // Hubs and null devices get no records.
            if (device == nullptr || device->isaHub()) continue;
            // hubRecordCount < room stops the fill when the array is full, across all devices;
            // interfaces beyond that get no record.
            for (int j = 0; j < device->getNumberOfInterfaces() && hubRecordCount < room; ++j) {
                HubDeviceRecord& r = hubRecords[static_cast<size_t>(hubRecordCount++)];
                r.usagePage = static_cast<uint16_t>(device->getUsagePage(j));
                r.usage = static_cast<uint16_t>(device->getUsage(j));
                // Product ID, cluster, the system-keyboard flag and the serial belong to the
                // device and repeat in each of its interface records. Usage page, usage and role
                // are per interface, and each value is cut to 16 bits.
                r.productId = static_cast<uint16_t>(device->getProductID());
                r.cluster = static_cast<uint16_t>(device->getCluster());
                r.role = static_cast<uint16_t>(device->getRole(j));
                r.systemKeyboard = device->isSystemKeyboard() ? 1 : 0;
                hidam::copyField(device->getSerialNumber(), r.serial, sizeof r.serial);
            }
        }
        for (int i = 0; i < hubRecordCount; ++i) {
            const HubDeviceRecord& r = hubRecords[static_cast<size_t>(i)];
            tprintf(" Device Number: %d\n", i);
            tprintf(" UPage: 0x%x Usage: 0x%x Cluster: 0x%x Role: 0x%x PID: 0x%x", r.usagePage, r.usage,
                    r.cluster, r.role, r.productId);
            tprintf(" SerialNumber: %s\n", r.serial);
        }
    }
    tprintf(" TotalHubDevices =  %d\n", hubRecordCount);
    tprintf("<HIDAM::FindHubDevices exit\n");
}

// The first record in tree order that matches usage page, usage and serial wins. The result is 0
// when none matches, including when no records exist.
uint16_t HIDAM::GetClusterNumber(uint16_t usagePage, uint16_t usage, const char* serial) const {
    tprintf(">HIDAM::GetClusterNumber() enter\n");
    uint16_t cluster = 0;
    for (int i = 0; i < hubRecordCount; ++i) {
        const HubDeviceRecord& r = hubRecords[static_cast<size_t>(i)];
        if (r.usagePage == usagePage && r.usage == usage && std::strcmp(r.serial, serial) == 0) {
            cluster = r.cluster;
            break;
        }
    }
    tprintf("<HIDAM::GetClusterNumber() exit rc = 0x%x\n", cluster);
    return cluster;
}

// The serial is not compared, so with two devices of the same usage, the one that comes first in
// the tree gives the cluster.
uint16_t HIDAM::GetClusterNumber(uint16_t usagePage, uint16_t usage) const {
    tprintf(">HIDAM::GetClusterNumber() enter\n");
    uint16_t cluster = 0;
    for (int i = 0; i < hubRecordCount; ++i) {
        const HubDeviceRecord& r = hubRecords[static_cast<size_t>(i)];
        if (r.usagePage == usagePage && r.usage == usage) {
            cluster = r.cluster;
            break;
        }
    }
    tprintf("<HIDAM::GetClusterNumber() exit rc = 0x%x\n", cluster);
    return cluster;
}

// Matches as the three-argument GetClusterNumber does, and returns kNoRole when nothing matches.
uint16_t HIDAM::GetDeviceRole(uint16_t usagePage, uint16_t usage, const char* serial) const {
    tprintf(">HIDAM::GetDeviceRole() enter\n");
    uint16_t role = kNoRole;
    for (int i = 0; i < hubRecordCount; ++i) {
        const HubDeviceRecord& r = hubRecords[static_cast<size_t>(i)];
        if (r.usagePage == usagePage && r.usage == usage && std::strcmp(r.serial, serial) == 0) {
            role = r.role;
            break;
        }
    }
    tprintf("<HIDAM::GetDeviceRole() exit rc = 0x%x\n", role);
    return role;
}

// Searches the HID interface records, not the hub records, and ignores the usage page. On a match,
// path points into hidRecords, so its text changes when FindHidDevices rewrites them. path is left
// untouched when nothing matches.
bool HIDAM::GetKbdAdminPath(uint16_t /*usagePage*/, uint16_t productId, const char* serial,
                            const char*& path) const {
    tprintf(">HIDAM::GetKbdAdminPath() enter\n");
    bool found = false;
    for (int i = 0; i < hidCount; ++i) {
        const HidDeviceRecord& r = hidRecords[i];
        if (r.caps.Usage == kAdminUsage && r.attributes.ProductID == productId &&
            std::strcmp(r.serial, serial) == 0) {
            path = r.path;
            found = true;
            break;
        }
    }
    tprintf(">HIDAM::GetKbdAdminPath() exit\n");
    return found;
}
