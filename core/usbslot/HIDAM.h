// The HID adapter manager (class 1910, built in): the adapter of the USB slot. It has no driver and no
// frames; each service tick of the slot advances a small state machine that
// - on its first tick loads the HID services and runs the firmware flash of the USB POS devices on a
//   thread of its own, waiting for it;
// - after each device change (and a settle time) finds every present HID interface, matches it with the
//   USB tree to learn its cluster and role, and makes, or re-initialises, one physical device per
//   interface, of the class its usage and product id select (HidDeviceTable.h), at the address its role
//   selects, on the port of its cluster;
// - first asks keyboards that need it to switch into the POS mode, through the keyboard administration
//   device (class 18300 at 0xFD), and waits for them to come back.
//
// States of fRunState: 0 wait for the flash; 1 six ticks' pause; 2 make the keyboard administration
// device (once); 3 find the HID interfaces; 4 read the USB tree; 5 make the devices (or ask keyboards to
// switch); 6 wait for switched keyboards; 7 loop back while device changes are pending; 8 idle, settling
// before a device change is answered.
//
// Devices are never removed here: an interface that goes away leaves its device in place (its own
// reader takes it offline), and the next pass re-initialises it with the new path when an interface
// with the same address comes back.
//
// Bounds: the wait for switched keyboards ends after kSwitchWaitTicks ticks without their return (the
// pass is then repeated); an interface whose device class no device table row serves is tried, and
// logged, once per device address and class, not at every pass.
//
// Threads: Run on the slot's service thread only; deviceChangeCount under the manager's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include "core/os/mutexSem.h"
#include "core/slots/ADAPTER.h"
#include "platform/base/Handle.h"
#include "platform/hid/Hid.h"
#include "platform/ui/Ui.h"

class PDEV;
struct DeviceID;

struct HidDeviceRecord {
    plat::Handle handle = plat::kNullHandle;
    plat::PHIDP_PREPARSED_DATA preparsed = nullptr;
    plat::HIDP_CAPS caps{};
    plat::HIDD_ATTRIBUTES attributes{};
    char serial[128] = {};
    char path[152] = {};
};

struct HubDeviceRecord {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t productId = 0;
    uint16_t cluster = 0;
    uint16_t role = 0;
    uint16_t systemKeyboard = 0;
    char serial[128] = {};
};

class HIDAM : public ADAPTER {
  public:
    static constexpr unsigned short kClassId = 1910;
    static constexpr int kMaxHidRecords = 128;
    static constexpr int kHubRecordsPerDevice = 5;
    static constexpr uint16_t kNoRole = 0xFFFF;
    // Ticks the manager waits for switched keyboards to come back before it looks again regardless.
    static constexpr uint32_t kSwitchWaitTicks = 50;

    HIDAM(int slot, unsigned short adapterKey, const char* name = "HIDAM");
    ~HIDAM() override;

    int CloseDD() override;
    int OpenDD() override;
    int RequestBuffer() override;
    int SendFrame(const unsigned char* frame, int length) override;
    // One tick: the load result on the first call, else 0.
    int Run(int slot, int deviceChanged) override;

    // ---- for tests ----
    // What the flash thread runs in place of the USB flash (empty: the USB flash).
    static void SetFlashForTests(std::function<void()> flash);
    // The flash thread cannot be started (once).
    static void FailNextFlashThreadForTests();

    uint32_t RunState() const { return fRunState; }
    uint32_t Ticks() const { return ticks; }
    int DeviceChangeCount() const { return deviceChangeCount; }
    int HidCount() const { return hidCount; }
    int HubRecordCount() const { return hubRecordCount; }
    int SwitchAttempts() const { return switchAttempts; }
    bool SwitchPending() const { return switchPending != 0; }
    const HidDeviceRecord& HidRecord(int i) const { return hidRecords[i]; }
    const HubDeviceRecord& HubRecord(int i) const { return hubRecords[i]; }

    // Lookups over the hub records (by usage page, usage and serial; or without the serial).
    uint16_t GetClusterNumber(uint16_t usagePage, uint16_t usage, const char* serial) const;
    uint16_t GetClusterNumber(uint16_t usagePage, uint16_t usage) const;
    uint16_t GetDeviceRole(uint16_t usagePage, uint16_t usage, const char* serial) const;
    // The path of the first HID record of that serial and product with top-level usage 0x1500.
    bool GetKbdAdminPath(uint16_t usagePage, uint16_t productId, const char* serial, const char*& path) const;

  private:
    void FlashDevices();
    int FindHidDevices();
    int OpenHidDevice(const std::string& path, HidDeviceRecord& record);
    void FindHubDevices();
    void MakeHidPDEVs();
    void MakeKbdAdminPDEV();
    void MakeKbdSystemPDEV(const HidDeviceRecord& record);
    // The makers of every other row, by the row's maker.
    void MakeRowPDEV(const HidDeviceRecord& record);
    int SwitchKbdMode(const HidDeviceRecord& record);
    int MakeInitOpenPDEV(const DeviceID& id, int classId, const char* path);
    void TracePdevs();
    void LogEvent(uint32_t event, uint32_t major);

    int hubRecordCount = 0;
    int firstRun = 1;
    int flashDone = 0;
    int switchPending = 0;
    int switchAttempts = 0;
    int deviceChangeCount = 0;
    uint32_t fRunState = 0;
    int hidCount = 0;
    uint32_t flashExitCode = 0;
    plat::Handle flashThread = plat::kNullHandle;
    uint32_t flashThreadId = 0;
    uint32_t ticks = 0;
    char lastDevicePath[152] = {};
    HidDeviceRecord hidRecords[kMaxHidRecords];
    std::unique_ptr<HubDeviceRecord[]> hubRecords;
    mutexSem lock;
    // Set when the HID services did not load: the manager answers nothing from then on.
    bool disabled_ = false;
    // Devices whose creation failed for good (no device table row for the address and class): tried and
    // logged once.
    std::set<std::tuple<uint8_t, uint8_t, int>> unmakeable_;
};

// Registers the server window for HID interface arrivals: each arrival reaches it as WM_DEVICECHANGE
// with DBT_DEVICEARRIVAL (a removal with DBT_DEVICEREMOVECOMPLETE). Needs the HID services loaded
// (the manager's first tick). The registration lasts as long as the process; registering again, with
// the same window or another, makes that window the one told.
void RegisterHidDevices(plat::Hwnd window);
