/*
 * Finds USB HID interfaces and makes a physical device object for each one it can serve, driven by
 * repeated calls to Run. The first Run loads the HID libraries and runs a flash pass on its own
 * thread. Later calls step a state machine that makes the keyboard admin device, reads HID
 * interfaces into hidRecords and the USB tree into hubRecords, asks switch keyboards to change
 * mode, and then makes or re-inits devices through the slot. Device-change notices raise
 * deviceChangeCount under the lock, which brings further passes after a settle delay.
 * RegisterHidDevices turns HID arrival callbacks into WM_DEVICECHANGE messages posted to a window.
 */
#include "core/usb/HIDAM.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/objects/PDEV.h"
#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/slots/PluginTables.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "core/usb/HidDeviceChoice.h"
#include "platform/base/CodePage.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/UiConstants.h"
#include "platform/usb/Usb.h"
#include "usb/USBENUM.h"
#include "usb/USBFLASH.h"

using namespace plat;

namespace {

constexpr char kModule[] = "HIDAM.cpp, syscode, Vesk core library";

// Event numbers handed to the error log by LogEvent and MakeInitOpenPDEV, one for each kind of
// failure.
constexpr uint32_t kEventNoTree = 1912;
constexpr uint32_t kEventNewPdevFailed = 1913;
constexpr uint32_t kEventReInitFailed = 1915;
constexpr uint32_t kEventNoRole = 1916;
constexpr uint32_t kEventNoAdminPath = 1917;
constexpr uint32_t kEventHidNotLoaded = 1918;
constexpr uint32_t kEventNoFlashThread = 1919;

// Seconds allowed for each lock.Request; when a request fails, the counter update that depends on
// it is skipped.
constexpr int kLockSeconds = 15;
// Idle Run calls in state 8 before a new pass, after a pass that found interfaces.
constexpr int kSettleTicks = 30;
// Idle calls used instead after a pass that found no HID interface at all.
constexpr int kEmptySettleTicks = 600;
// Upper bound on the further passes that pending changes can bring, also used as the count forced
// when no interface was found.
constexpr int kMaxPendingPasses = 6;
// Minimum number of calls spent in state 6 before a keyboard that asked to switch counts as
// returned.
constexpr uint32_t kSwitchSettleTicks = 30;
// Number of passes in which MakeHidPDEVs may ask keyboards to switch; state 8 resets the count
// before each new pass.
constexpr int kMaxSwitchAttempts = 2;
// Usage value that marks a keyboard's admin interface in GetKbdAdminPath.
constexpr uint16_t kAdminUsage = 0x1500;
constexpr uint16_t kVendorPage = 0xFF45;

// Guards both test hooks, which are set from test code and read from Run and from the flash
// thread.
std::mutex gTestHooksLock;
std::function<void()> gFlashForTests;
bool gFailFlashThread = false;

// Factory registered below under kClassId; nothrow new makes an allocation failure return null
// instead of throwing.
ADAPTER* makeHidam(int slot, unsigned short adapterKey) {
    return new (std::nothrow) HIDAM(slot, adapterKey);
}

const ObjectSupport registerHidam(HIDAM::kClassId, &makeHidam);

// A UTF-16 (little-endian) string into a fixed ANSI field, cut to the field, always terminated.
void toAnsiField(const uint8_t* utf16, size_t maxUnits, char* field, size_t fieldSize) {
    size_t out = 0;
    for (size_t i = 0; i < maxUnits && out + 1 < fieldSize; ++i) {
        // Two bytes make up each unit, low byte first, so bytes 0x41 0x00 give 0x41. With
        // fieldSize 4, the input "ABCDE" yields "ABC" and a terminator. A negative result from
        // unicodeToAnsi is stored as '?'.
        const char32_t unit = static_cast<char32_t>(utf16[2 * i] | utf16[2 * i + 1] << 8);
        if (unit == 0) break;
        const int ansi = unicodeToAnsi(unit);
        field[out++] = ansi < 0 ? '?' : static_cast<char>(ansi);
    }
    field[out] = '\0';
}

void copyField(const std::string& text, char* field, size_t fieldSize) {
    // fieldSize must be at least 1. Longer text is cut, so "abcdef" written into a 4-byte field
    // becomes "abc".
    const size_t n = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Gives the name used in MakeRowPDEV's enter and exit trace lines; a value outside the switch
// gives an empty name.
const char* makerName(hidtable::Maker maker) {
    using hidtable::Maker;
    switch (maker) {
        case Maker::KbdSystem:
            return "MakeKbdSystemPDEV";
        case Maker::KbdPos:
            return "MakeKbdPosPDEV";
        case Maker::Msr:
            return "MakeMsrPDEV";
        case Maker::KbdDisplay:
            return "MakeKbdDisplayPDEV";
        case Maker::Display:
            return "MakeDisplayPDEV";
        case Maker::DisplayApa:
            return "MakeDisplayApaPDEV";
        case Maker::Printer:
            return "MakePrinterPDEV";
        case Maker::TRJPrinter:
            return "MakeTRJPrinterPDEV";
        case Maker::Scanner:
            return "MakeScannerPDEV";
        case Maker::Nvram:
            return "MakeNvramPDEV";
        case Maker::CashDrawer:
            return "MakeCashDrawerPDEV";
        case Maker::RS232:
            return "MakeRS232PDEV";
        case Maker::Scale:
            return "MakeScalePDEV";
    }
    return "";
}

// Each maker's line for an interface without a valid role, up to its "Usage = 0x%x\n".
const char* invalidRoleLine(hidtable::Maker maker) {
    using hidtable::Maker;
    switch (maker) {
        case Maker::CashDrawer:
            return " HIDAM:CashDrawerPDEV() Invalid DeviceRole ";
        case Maker::Nvram:
            return " HIDAM:NvramPDEV() Invalid DeviceRole ";
        case Maker::Display:
            return " HIDAM:MakeDisplayPDEV() Invalid DeviceRole ";
        case Maker::DisplayApa:
            return " HIDAM:MakeDisplayApaPDEV() Invalid DeviceRole ";
        case Maker::KbdDisplay:
            return " HIDAM::MakeKbdDisplayPDEV() Invalid DeviceRole ";
        case Maker::Printer:
            return " HIDAM::MakePrinterPDEV() Invalid DeviceRole ";
        case Maker::TRJPrinter:
            return " HIDAM::MakeTRJPrinterPDEV() Invalid DeviceRole ";
        case Maker::Msr:
            return " HIDAM:MakeMsrPDEV() Invalid DeviceRole ";
        case Maker::KbdPos:
            return " HIDAM:MakeKbdPosPDEV Invalid DeviceRole ";
        case Maker::Scale:
            return " HIDAM:MakeScalePDEV() Invalid DeviceRole ";
        case Maker::Scanner:
            return " HIDAM:MakeScannerPDEV() Invalid DeviceRole ";
        case Maker::RS232:
            return " HIDAM:MakeRs232PDEV() Invalid DeviceRole ";
        case Maker::KbdSystem:
            return "";
    }
    return "";
}

// Gives a model trace line for a provisional keyboard class; any other class returns nullptr, and
// MakeRowPDEV then prints nothing.
const char* kbdPosModelLine(int pdevClass) {
    switch (pdevClass) {
        case 18400:
            return ">HIDAM::MakeKbdPosPDEV() 50Key Kbd\n";
        case 18800:
            return ">HIDAM::MakeKbdPosPDEV() 133Key Kbd\n";
        case 18500:
            return ">HIDAM::MakeKbdPosPDEV() Gelmar Kbd\n";
        case 18600:
            return ">HIDAM::MakeKbdPosPDEV() DBCS Rimdal Kbd\n";
        case 20800:
            return ">HIDAM::MakeKbdPosPDEV() DBCS Kbd VI.\n";
        case 20900:
            return ">HIDAM::MakeKbdPosPDEV() DBCS Kbd V.\n";
        case 21000:
            return ">HIDAM::MakeKbdPosPDEV() DBCS PLU Kbd.\n";
        case 21100:
            return ">HIDAM::MakeKbdPosPDEV() 32Key Kbd\n";
        default:
            return nullptr;
    }
}

}  // namespace

// Installs a function that FlashDevices runs in place of USBFLASH; an empty function restores the
// real flash.
void HIDAM::SetFlashForTests(std::function<void()> flash) {
    std::lock_guard guard(gTestHooksLock);
    gFlashForTests = std::move(flash);
}

// One-shot flag: Run swaps it back to false as it reads it, so only the next first Run acts as if
// createThread had failed.
void HIDAM::FailNextFlashThreadForTests() {
    std::lock_guard guard(gTestHooksLock);
    gFailFlashThread = true;
}

HIDAM::HIDAM(int slot, unsigned short key, const char* name) : ADAPTER(slot, static_cast<short>(key), name) {
    portCount = 3;
    portList[0] = 0x00;
    portList[1] = 0x11;
    portList[2] = 0x22;
}

// Joins a flash thread whose handle is still held, since that thread runs FlashDevices on this
// object. State 0 of Run closes and clears the handle once the thread has exited.
HIDAM::~HIDAM() {
    tprintf(">HIDAM::~HIDAM()\n");
    if (flashThread != kNullHandle) {
        waitForSingleObject(flashThread, INFINITE);
        closeHandle(flashThread);
    }
}

int HIDAM::CloseDD() {
    tprintf(">HIDAM::CloseDD()\n");
    return POS_SUCCESS;
}

int HIDAM::OpenDD() {
    tprintf(">HIDAM::OpenDD()\n");
    return POS_SUCCESS;
}

int HIDAM::RequestBuffer() {
    tprintf(">HIDAM::RequestBuffer()\n");
    return POS_SUCCESS;
}

// Frames are accepted and dropped without being sent anywhere.
int HIDAM::SendFrame(const unsigned char*, int) {
    return POS_SUCCESS;
}

// Logs the event together with this whole object as dump data.
void HIDAM::LogEvent(uint32_t event, uint32_t major) {
    clErrorLog(event, major, 0, kModule, this, sizeof(HIDAM));
}

// Each call takes at most one state step. A nonzero deviceChanged adds one to deviceChangeCount
// under the lock; when the lock cannot be had within kLockSeconds, that change is not counted.
int HIDAM::Run(int /*slot*/, int deviceChanged) {
    int result = POS_SUCCESS;
    if (deviceChanged != 0 && lock.Request(kLockSeconds) == 0) {
        ++deviceChangeCount;
        lock.Release();
    }
    if (firstRun) {
        firstRun = 0;
        tprintf(">HIDAM::Run Create Flash Thread()\n");
        // Anything other than kHidLoaded disables the adapter for good. The codes 1 to 3 pick a
        // trace line, and other codes print none.
        result = hidLoad();
        if (result != kHidLoaded) {
            static constexpr const char* kLoadLines[] = {"", ">HIDAM::Run() Unable to Load SETUPAPI.DLL\n",
                                                         ">HIDAM::Run() Unable to Load HID.DLL\n",
                                                         ">HIDAM::Run() Unable to get Hid Proc Address\n"};
            if (result >= 1 && result <= 3) tprintf("%s", kLoadLines[result]);
            LogEvent(kEventHidNotLoaded, POSERR_SYS_INTERNAL_ERROR);
            disabled_ = true;
            fRunState = 8;
        } else {
            tprintf(">HIDAM::Run LoadHidDlls() Success\n");
            bool failThread = false;
            {
                std::lock_guard guard(gTestHooksLock);
                // Reads and clears the one-shot test flag in one step while holding the lock.
                std::swap(failThread, gFailFlashThread);
            }
            // Preset to an error, so a forced failure takes the same path as a real createThread
            // failure.
            uint32_t rc = ERROR_NOT_ENOUGH_MEMORY;
            if (!failThread) {
                rc = createThread(
                    [this] {
                        FlashDevices();
                        return 1u;
                    },
                    false, flashThread, &flashThreadId);
            }
            if (rc != 0) {
                // Without the flash the devices are still served: the manager goes on as after it.
                flashThread = kNullHandle;
                LogEvent(kEventNoFlashThread, POSERR_SYS_OS_ERROR);
                flashDone = 1;
            } else {
                // The first Run blocks until the flash thread has finished, so flashDone is
                // already set when the state machine starts.
                waitForSingleObject(flashThread, INFINITE);
            }
        }
    }
    // Only the first call returns the load code. Later calls on a disabled adapter find result
    // still at success and step nothing.
    if (disabled_) return result;

    if (fRunState != 8) tprintf(">HIDAM::Run fRunState 0x%x()\n", fRunState);
    // States: 0 waits for the flash thread to exit, 1 delays, 2 makes the admin device, 3 reads
    // HID interfaces, 4 reads the USB tree, 5 makes devices, 6 waits for switched keyboards, 7
    // decides on another pass, and 8 idles until a change has settled.
    switch (fRunState) {
        case 0: {
            if (!flashDone) break;
            if (flashThread != kNullHandle) {
                // Either a failed query or a thread still running leaves the state at 0, and the
                // check is repeated on the next call.
                if (getExitCodeThread(flashThread, flashExitCode) != 0 || flashExitCode == STILL_ACTIVE)
                    break;
                closeHandle(flashThread);
                flashThread = kNullHandle;
            }
            ticks = 0;
            tprintf(">HIDAM::Run Flash Thread Closed\n");
            fRunState = 1;
            break;
        }
        case 1:
            // Starting from ticks 0, the sixth call makes ticks 6, which passes the test, so state
            // 1 lasts six calls.
            if (++ticks > 5) {
                ticks = 0;
                fRunState = 2;
            }
            break;
        case 2:
            MakeKbdAdminPDEV();
            fRunState = 3;
            break;
        case 3:
            FindHidDevices();
            // With no interface found, the count is forced to 6 and ticks to 600. State 8 then
            // counts down and comes back here, and state 3 forces both values again, so an empty
            // bus is polled again after every countdown.
            if (hidCount == 0) {
                if (lock.Request(kLockSeconds) == 0) {
                    deviceChangeCount = kMaxPendingPasses;
                    lock.Release();
                }
                ticks = kEmptySettleTicks;
                fRunState = 8;
            } else {
                fRunState = 4;
            }
            break;
        case 4:
            FindHubDevices();
            fRunState = 5;
            break;
        case 5:
            MakeHidPDEVs();
            TracePdevs();
            fRunState = 6;
            break;
        case 6:
            if (switchPending) {
                ++ticks;
                // With kSwitchSettleTicks at 30, the 31st call in this state can end the wait, but
                // only once a device change has been counted. If no change comes before ticks
                // exceeds kSwitchWaitTicks, the wait is abandoned.
                const bool returned = ticks > kSwitchSettleTicks && deviceChangeCount != 0;
                // A keyboard that never comes back is not waited for without end: the pass is repeated.
                const bool givenUp = !returned && ticks > kSwitchWaitTicks;
                if (!returned && !givenUp) break;
                if (givenUp && lock.Request(kLockSeconds) == 0) {
                    // Abandoning the wait still ensures at least one more pass, because state 7
                    // repeats the pass whenever the count is nonzero.
                    deviceChangeCount = std::max(deviceChangeCount, 1);
                    lock.Release();
                }
                switchPending = 0;
                ticks = 0;
            }
            fRunState = 7;
            break;
        case 7:
            if (deviceChangeCount != 0) {
                fRunState = 3;
                if (lock.Request(kLockSeconds) == 0) {
                    // Changes signalled meanwhile bring at most six further passes.
                    deviceChangeCount = std::min(deviceChangeCount, kMaxPendingPasses) - 1;
                    lock.Release();
                }
            } else {
                ticks = kSettleTicks;
                fRunState = 8;
            }
            break;
        case 8:
            // The countdown runs only while a change is pending. From ticks 30 the 30th call
            // reaches 0, and the 31st call starts a new pass. The count itself is lowered in state
            // 7, not here.
            if (deviceChangeCount == 0) break;
            if (ticks != 0) {
                --ticks;
                tprintf(">HIDAM::Run Device Settle %d\n", static_cast<int>(ticks));
            } else {
                // A new pass after settling allows keyboards to be asked to switch again.
                switchAttempts = 0;
                switchPending = 0;
                fRunState = 3;
            }
            break;
        default:
            fRunState = 8;
            break;
    }
    return result;
}

void HIDAM::FlashDevices() {
    tprintf(">HIDAM::FlashDevices()\n");
    // The hook is copied under the lock and called outside it, so a hook that calls
    // SetFlashForTests does not try to take the lock it would otherwise already hold.
    std::function<void()> flash;
    {
        std::lock_guard guard(gTestHooksLock);
        flash = gFlashForTests;
    }
    if (flash) {
        flash();
    } else {
        auto usbFlash = std::unique_ptr<USBFLASH>(new (std::nothrow) USBFLASH);
        if (usbFlash) usbFlash->flashAllUSBPOSDevices();
    }
    // flashDone is set even when USBFLASH could not be allocated, so state 0 of Run never waits on
    // a flash that did not happen.
    flashDone = 1;
    tprintf(">HIDAM::FlashDevices() exit.\n");
}

void HIDAM::TracePdevs() {
    SLOT* slot = Slot();
    if (slot == nullptr || slotPdevs == nullptr) return;
    // The slot's device list is walked only while the slot lock is held, and nothing is printed if
    // the lock is not obtained.
    SlotLock guard(*slot);
    if (!guard.held()) return;
    // The loop runs while start and fwd return 0.
    for (int at = slotPdevs->start(); at == 0; at = slotPdevs->fwd()) {
        const auto* pdev = static_cast<const PDEV*>(slotPdevs->get());
        tprintf(" HIDAM::Run(): Slot = 0x%x, Port = 0x%x, Addr = 0x%x\n", pdev->deviceId.slot,
                pdev->deviceId.port, pdev->deviceId.address);
    }
}

// ---- the HID interfaces ----

int HIDAM::FindHidDevices() {
    // All records are cleared first. A path that fails with any error other than
    // ERROR_NO_MORE_ITEMS is skipped but still counted. So paths ok, failed, ok and then the end
    // give hidCount 3, with record 1 left empty. rc is the result of the last OpenHidDevice only.
    tprintf(">HIDAM::FindHidDevices enter\n");
    for (HidDeviceRecord& r : hidRecords) r = HidDeviceRecord{};
    hidCount = 0;
    int rc = 0;
    const HidInterfaceSet set = hidGetInterfaceSet();
    int index = 0;
    for (; index < kMaxHidRecords; ++index) {
        tprintf(" HIDAM::FindHidDevices FOR loop count =0x%x\n", index);
        std::string path;
        const uint32_t error = set.path(static_cast<uint32_t>(index), path);
        if (error == ERROR_NO_MORE_ITEMS) break;
        if (error != 0) continue;
        rc = OpenHidDevice(path, hidRecords[index]);
    }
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
    // lastDevicePath is overwritten for every device that opens, even when its queries fail later.
    copyField(path, lastDevicePath, sizeof lastDevicePath);
    copyField(path, record.path, sizeof record.path);
    tprintf("   DevicePath = %s\n", record.path);
    int rc = 0;
    HIDD_ATTRIBUTES attributes{};
    uint8_t serial[512] = {};
    HIDP_CAPS caps{};
    // The queries stop at the first failure. The attributes, serial and caps reach the record only
    // when all four succeed.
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
    // The preparsed data is freed on every path once the caps have been read from it, so the
    // record never keeps it.
    if (record.preparsed != nullptr) hidFreePreparsedData(record.preparsed);
    record.preparsed = nullptr;
    if (rc == 0) {
        record.attributes = attributes;
        record.caps = caps;
        // The 512-byte buffer holds 256 UTF-16 units.
        toAnsiField(serial, sizeof serial / 2, record.serial, sizeof record.serial);
        tprintf("   Serial Number = %s\n", record.serial);
        tprintf("   UPage = 0x%x, Usage = 0x%x, VID = 0x%x, PID = 0x%x, Ver(E/C) = 0x%x\n", caps.UsagePage,
                caps.Usage, attributes.VendorID, attributes.ProductID, attributes.VersionNumber);
    }
    closeHandle(handle);
    record.handle = kNullHandle;
    tprintf("<HIDAM::OpenHidDevice exit rc=0x%x\n", rc);
    return rc;
}

// ---- the USB tree ----

void HIDAM::FindHubDevices() {
    // Rebuilds hubRecords from the USB tree, one record for each interface of each device that is
    // not a hub, up to kHubRecordsPerDevice times the device count. If the tree or the array
    // cannot be allocated, hubRecordCount stays 0, and the lookups below return 0 or kNoRole.
    tprintf(">HIDAM::FindHubDevices enter\n");
    hubRecordCount = 0;
    auto tree = std::unique_ptr<USBENUM>(new (std::nothrow) USBENUM);
    int n = 0;
    if (!tree) {
        LogEvent(kEventNoTree, POSERR_SYS_INTERNAL_ERROR);
    } else {
        tree->buildTreeInformation();
        n = tree->getNumberOfDevices();
    }
    // The old array is freed before any new allocation, so records from an earlier pass are never
    // read.
    hubRecords.reset();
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
            if (device == nullptr || device->isaHub()) continue;
            for (int j = 0; j < device->getNumberOfInterfaces() && hubRecordCount < room; ++j) {
                HubDeviceRecord& r = hubRecords[static_cast<size_t>(hubRecordCount++)];
                r.usagePage = static_cast<uint16_t>(device->getUsagePage(j));
                r.usage = static_cast<uint16_t>(device->getUsage(j));
                r.productId = static_cast<uint16_t>(device->getProductID());
                r.cluster = static_cast<uint16_t>(device->getCluster());
                r.role = static_cast<uint16_t>(device->getRole(j));
                r.systemKeyboard = device->isSystemKeyboard() ? 1 : 0;
                copyField(device->getSerialNumber(), r.serial, sizeof r.serial);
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

// Returns the cluster of the first record matching page, usage and serial, or 0 when none matches.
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

// Ignores the serial, so the first interface with this page and usage on any device gives the
// cluster.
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

// Returns kNoRole when no record matches page, usage and serial.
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

// Looks for the admin interface of the same keyboard, matching product id and serial, and ignores
// the page. The path points into hidRecords, which the next FindHidDevices clears.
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

// ---- the devices ----

void HIDAM::MakeHidPDEVs() {
    // First phase: every switch keyboard is asked to change mode. If any was asked, no devices are
    // made in this pass, and state 6 waits for the keyboards to come back.
    tprintf(">HIDAM::MakeHidPDEVs() enter\n");
    const uint16_t maker = usbMakerVendorId();
    bool asked = false;
    // The loop also ends once switchAttempts reaches kMaxSwitchAttempts, which rises once for each
    // pass that asked.
    for (int i = 0; i < hidCount && switchAttempts < kMaxSwitchAttempts; ++i) {
        const HidDeviceRecord& r = hidRecords[i];
        if (!hidtable::IsSwitchKeyboard(r.attributes.VendorID == maker, r.attributes.ProductID, r.caps.Usage))
            continue;
        if (SwitchKbdMode(r) == 0) {
            switchPending = 1;
            asked = true;
            tprintf(">HIDAM::MakeHidPDEVs() Kbd Switch 0x%x\n", switchAttempts);
        }
    }
    if (asked) {
        ticks = 0;
        ++switchAttempts;
        tprintf("<HIDAM::MakeHidPDEVs() exit\n");
        return;
    }
    for (int i = 0; i < hidCount; ++i) {
        const HidDeviceRecord& r = hidRecords[i];
        const hidtable::UsageRow* row = hidtable::FindUsageRow(r.caps.Usage, r.attributes.VendorID == maker);
        // Interfaces without a table row, or with usage 0, get no device.
        if (row == nullptr || r.caps.Usage == 0) continue;
        if (row->maker == hidtable::Maker::KbdSystem)
            MakeKbdSystemPDEV(r);
        else
            MakeRowPDEV(r);
    }
    tprintf("<HIDAM::MakeHidPDEVs() exit\n");
}

void HIDAM::MakeKbdAdminPDEV() {
    tprintf(">HIDAM::MakeKbdAdminPDEV() enter\n");
    // The admin device is made at port 0 with an empty path. SwitchKbdMode later initialises it
    // with a keyboard's admin path and role.
    MakeInitOpenPDEV(DeviceID{static_cast<uint8_t>(slotIndex), 0, hidtable::kKbdAdminAddress},
                     hidtable::kKbdAdminClass, "");
    tprintf(">HIDAM::MakeKbdAdminPDEV() exit\n");
}

void HIDAM::MakeKbdSystemPDEV(const HidDeviceRecord& record) {
    tprintf(">HIDAM::MakeKbdSystemPDEV() enter\n");
    const hidtable::UsageRow* row = hidtable::FindUsageRow(record.caps.Usage, true);
    const int pdevClass = hidtable::ClassFor(*row, record.attributes.ProductID, 0);
    if (pdevClass == 18200) tprintf(">HIDAM::MakeKbdSystemPDEV() Gelmar.\n");
    if (pdevClass == 18700) tprintf(">HIDAM::MakeKbdSystemPDEV() Rimdal.\n");
    const char* path = nullptr;
    // A system keyboard gets a device only when its own admin interface was found, and it is
    // opened on that interface's path.
    if (!GetKbdAdminPath(record.caps.UsagePage, record.attributes.ProductID, record.serial, path)) {
        tprintf(">HIDAM::MakeKbdSystemPDEV(): Path Error\n");
    } else {
        MakeInitOpenPDEV(DeviceID{static_cast<uint8_t>(slotIndex), 0, row->address}, pdevClass, path);
    }
    tprintf(">HIDAM::MakeKbdSystemPDEV() exit\n");
}

void HIDAM::MakeRowPDEV(const HidDeviceRecord& record) {
    using hidtable::Maker;
    const uint16_t maker = usbMakerVendorId();
    const hidtable::UsageRow* row =
        hidtable::FindUsageRow(record.caps.Usage, record.attributes.VendorID == maker);
    const std::string name = makerName(row->maker);
    tprintf(">HIDAM::%s() enter\n", name.c_str());
    const uint16_t page = record.caps.UsagePage, usage = record.caps.Usage,
                   product = record.attributes.ProductID;

    // The class first: a keyboard names its model before its role is asked.
    const int provisional = hidtable::ClassFor(*row, product, 1);
    if (row->maker == Maker::KbdPos) {
        if (const char* line = kbdPosModelLine(provisional)) tprintf("%s", line);
    }
    const uint16_t role = GetDeviceRole(page, usage, record.serial);
    // An interface with no role in the USB tree is logged, and no device is made for it.
    if (role == kNoRole) {
        tprintf("%sUsage = 0x%x\n", invalidRoleLine(row->maker), usage);
        LogEvent(kEventNoRole, POSERR_SYS_INTERNAL_ERROR);
        tprintf(">HIDAM::%s() exit\n", name.c_str());
        return;
    }
    const int pdevClass = hidtable::ClassFor(*row, product, role);
    uint8_t address = 0;
    // A negative class, or no address for this product and role, means no device is made.
    if (pdevClass >= 0 && hidtable::AddressFor(*row, product, role, address)) {
        if (row->maker == Maker::Msr) {
            tprintf("%s", role == 0   ? ">HIDAM::MakeMsrPDEV() - System MSR\n"
                          : role == 1 ? ">HIDAM::MakeMsrPDEV()-Pos MSR (0x48)\n"
                                      : ">HIDAM::MakeMsrPDEV()-Pos MSR (0x49)\n");
        }
        uint16_t port = 0;
        switch (row->portRule) {
            case hidtable::PortRule::Zero:
                port = 0;
                break;
            case hidtable::PortRule::Cluster:
                port = GetClusterNumber(page, usage, record.serial);
                break;
            case hidtable::PortRule::ClusterByUsage:
                port = GetClusterNumber(page, usage);
                break;
            case hidtable::PortRule::ZeroForRole0:
                port = role == 0 ? 0 : GetClusterNumber(page, usage, record.serial);
                break;
        }
        // A rule that needs a cluster makes no device when the lookup returns 0. For example, with
        // no matching hub record the port is 0 and nothing is made, while ZeroForRole0 with role 0
        // accepts port 0.
        const bool portNeeded = !(row->portRule == hidtable::PortRule::Zero ||
                                  (row->portRule == hidtable::PortRule::ZeroForRole0 && role == 0));
        if (!portNeeded || port != 0) {
            MakeInitOpenPDEV(DeviceID{static_cast<uint8_t>(slotIndex), static_cast<uint8_t>(port), address},
                             pdevClass, record.path);
        }
    }
    tprintf(">HIDAM::%s() exit\n", name.c_str());
}

// Returns 1 only when the role is missing. A missing admin path or admin device still returns 0,
// and MakeHidPDEVs then counts that keyboard as asked.
int HIDAM::SwitchKbdMode(const HidDeviceRecord& record) {
    tprintf(">HIDAM::SwitchKbdMode() enter\n");
    const uint16_t role = GetDeviceRole(record.caps.UsagePage, record.caps.Usage, record.serial);
    if (role == kNoRole) {
        tprintf(" HIDAM:SwitchKbdMode() Invalid DeviceRole Usage = 0x%x\n", record.caps.Usage);
        LogEvent(kEventNoRole, POSERR_SYS_INTERNAL_ERROR);
        return 1;
    }
    const char* adminPath = nullptr;
    if (!GetKbdAdminPath(kVendorPage, record.attributes.ProductID, record.serial, adminPath)) {
        tprintf(" HIDAM:SwitchKbdMode() Admin Path not found.\n");
        LogEvent(kEventNoAdminPath, POSERR_SYS_INTERNAL_ERROR);
        return 0;
    }
    SLOT* slot = Slot();
    PDEV* admin = nullptr;
    if (slot != nullptr)
        slot->FindPdev(DeviceID{static_cast<uint8_t>(slotIndex), 0, hidtable::kKbdAdminAddress}, admin);
    if (admin != nullptr) {
        // Local copy sized like a record path, handed to the admin device's Init together with the
        // role.
        char path[sizeof HidDeviceRecord::path];
        copyField(adminPath, path, sizeof path);
        const int rc = admin->Init(path, role);
        tprintf(" HIDAM:SwitchKbdMode() PDEV->init() rc = 0x%x\n", rc);
    } else {
        tprintf(" HIDAM:SwitchKbdMode() PDEV not found.\n");
    }
    tprintf(">HIDAM::SwitchKbdMode() exit\n");
    return 0;
}

int HIDAM::MakeInitOpenPDEV(const DeviceID& id, int classId, const char* path) {
    tprintf(">HIDAM::MakeInitOpenPDEV() enter\n");
    SLOT* slot = Slot();
    if (slot == nullptr) return POSERR_SYS_INTERNAL_ERROR;
    PDEV* present = nullptr;
    int rc = slot->FindPdev(id, present);
    // A device already in the slot is re-initialised on the new path instead of being made again.
    if (rc == POS_SUCCESS && present != nullptr) {
        tprintf(" HIDAM::MakeInitOpenPDEV() ReInit(): Slot = 0x%x, Port = 0x%x, Addr = 0x%x\n", id.slot,
                id.port, id.address);
        rc = present->Init(path);
        if (rc != POS_SUCCESS) LogEvent(kEventReInitFailed, POSERR_SYS_INTERNAL_ERROR);
        tprintf(" HIDAM:MakeInitOpenPDEV() ReInit(). rc= 0x%x\n", rc);
    } else {
        // A device no table row serves is tried once: its failure is not logged again at every pass.
        const auto key = std::make_tuple(id.port, id.address, classId);
        // The key is port, address and class, so the same class at another address or port is
        // still tried.
        if (unmakeable_.contains(key)) {
            tprintf("<HIDAM::MakeInitOpenPDEV() exit. rc = 0x%x\n", POSERR_SYS_INTERNAL_ERROR);
            return POSERR_SYS_INTERNAL_ERROR;
        }
        std::unique_ptr<PDEV> pdev;
        rc = slot->CreatePdev(id, classId, pdev);
        tprintf(" HIDAM:MakeInitOpenPDEV() MakePhysical rc = 0x0%x\n", rc);
        if (rc != POS_SUCCESS) {
            // Only a failure with no plugin row for this address and class is remembered; other
            // failures are tried again on the next pass.
            if (PluginTables::instance().FindDeviceRow(id.address, classId) < 0) unmakeable_.insert(key);
        } else {
            // The slot stays locked until the new device is in its list and open: a device that confirms
            // itself during Init (its reader may answer at once) is found by the clients it told.
            SlotLock slotLock(*slot);
            tprintf(" HIDAM:MakeInitOpenPDEV() Init() (Before).\n");
            rc = pdev->Init(path);
            tprintf(" HIDAM:MakeInitOpenPDEV() Init() (After). rc = 0x%x\n", rc);
            // Each step runs only when the one before succeeded.
            if (rc == POS_SUCCESS) rc = slot->AddPdev(pdev.get());
            if (rc == POS_SUCCESS) rc = pdev->Open(nullptr);
            if (rc == POS_SUCCESS) {
                pdev.release();  // the slot's list holds it now
            } else {
                pdev->Term();
                // An offline device is not logged as a failure.
                if (rc != POSERR_SYS_DEVICE_OFFLINE) {
                    clErrorLog(kEventNewPdevFailed, static_cast<uint32_t>(rc), 0, kModule, this,
                               sizeof(HIDAM), pdev.get(), sizeof(PDEV));
                }
                tprintf(" HIDAM::MakeInitOpenPDEV() ERROR pdev deleted\n");
                // The device is removed from the slot's list before the unique_ptr deletes it at
                // the end of this scope.
                slot->ForgetPdev(pdev.get());
            }
        }
    }
    tprintf("<HIDAM::MakeInitOpenPDEV() exit. rc = 0x%x\n", rc);
    return rc;
}

// ---- arrival notices ----

namespace {

// The interfaces present at the last notice, to tell an arrival from a removal.
struct ArrivalWatch {
    // Guards present and window, which are touched both by the arrival callback and by later
    // registrations.
    std::mutex lock;
    std::vector<std::string> present;
    Hwnd window{};  // the window told: the one registered last
    std::unique_ptr<HidArrivalRegistration> registration;
};

// Sorted because std::includes in the callback needs sorted ranges. Enumeration stops at the first
// index whose path query fails.
std::vector<std::string> presentPaths() {
    std::vector<std::string> paths;
    const HidInterfaceSet set = hidGetInterfaceSet();
    std::string path;
    for (uint32_t i = 0; set.path(i, path) == 0; ++i) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Values posted as the message's first parameter, one for an arrival and one for a completed
// removal.
constexpr uint64_t kDbtDeviceArrival = 0x8000;
constexpr uint64_t kDbtDeviceRemoveComplete = 0x8004;

}  // namespace

void RegisterHidDevices(Hwnd window) {
    // One registration per process; it lives until the process ends, as the platform's handle does.
    static ArrivalWatch* watch = new ArrivalWatch;
    std::lock_guard guard(watch->lock);
    // A window registered again, or another one, is the one told from now on.
    watch->window = window;
    if (watch->registration) {
        tprintf(">HIDAM::RegisterDeviceNotification worked\n");
        return;
    }
    // The snapshot is taken before registering, so the first notice is compared with the set
    // present at registration.
    watch->present = presentPaths();
    auto onChange = [] {
        // The paths are read before the lock is taken, and the message is posted after it is
        // released, using the window copied under it.
        std::vector<std::string> now = presentPaths();
        bool arrived = false;
        Hwnd told{};
        {
            std::lock_guard inner(watch->lock);
            told = watch->window;
            // Only a set that strictly shrank is a removal: notices of a quick unplug and plug again come
            // together and leave the set as it was, and that device is back.
            const bool shrank =
                now.size() < watch->present.size() &&
                std::includes(watch->present.begin(), watch->present.end(), now.begin(), now.end());
            arrived = !shrank;
            watch->present = std::move(now);
        }
        postMessage(told, WM_DEVICECHANGE, arrived ? kDbtDeviceArrival : kDbtDeviceRemoveComplete, 0);
    };
    std::unique_ptr<HidArrivalRegistration> registration;
    // On failure the registration stays empty, so the next call tries to register again.
    if (hidRegisterArrival(onChange, registration) == 0) {
        watch->registration = std::move(registration);
        tprintf(">HIDAM::RegisterDeviceNotification worked\n");
    } else {
        tprintf(">HIDAM::RegisterDeviceNotification FAILED\n");
    }
}
