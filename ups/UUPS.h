// kivuups: one USB uninterruptible power supply of the maker through its HID interface. init finds and
// opens the UPS with a given serial string; the monitor thread of that UPS then sends the status request
// and reads status bytes. The caller allocates the object, so its layout is shared with its users.
//
// The UPS interface: the maker's vendor id, product id 0x4554, top-level usage 0x9000; it takes the
// status request as the value array of output usage 0x9001 and answers with the value array of input
// usage 0x9002, whose first byte is the status.
//
// Results: init 0 open, 1 not found; registerUPSDevice 0 or 1; sendUPSStatusRequest 0 or 5; readUPS 0
// or 4. Nothing is logged.
//
// Threads: one thread at a time sends and reads; init runs before that thread starts or after it ended.
// cancelRead may come from any thread: it ends a read that waits (the read then fails with 4).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/device/Device.h"
#include "platform/hid/Hid.h"
#include "platform/hid/HidDeviceInfo.h"
#include "platform/ui/Ui.h"

class UUPS {
  public:
    static constexpr int kMaxInterfaces = 25;
    static constexpr uint16_t kProductId = 0x4554;
    static constexpr uint16_t kTopLevelUsage = 0x9000;
    static constexpr uint16_t kUsagePage = 0xFF45;
    static constexpr uint16_t kStatusRequestUsage = 0x9001;
    static constexpr uint16_t kStatusUsage = 0x9002;

    UUPS();
    ~UUPS();
    UUPS(const UUPS&) = delete;
    UUPS& operator=(const UUPS&) = delete;

    int init(const char* serial);
    int registerUPSDevice(plat::Hwnd window);
    int sendUPSStatusRequest();
    int readUPS();
    char* getUPSStatus() { return &status; }
    char* getSerialNumber() { return serial; }

    // Ends a read that waits for the UPS (the program is stopping).
    void cancelRead();

  private:
    // Closes the record's handle and releases what it holds.
    void Release(HidDeviceInfo& record);
    void ReleaseAll();
    const plat::HIDP_VALUE_CAPS* FindCap(const std::vector<plat::HIDP_VALUE_CAPS>& caps,
                                         uint16_t usage) const;

    std::array<HidDeviceInfo, kMaxInterfaces> hid;
    HidDeviceInfo* current = nullptr;
    uint16_t capCount = 0;
    plat::HIDP_VALUE_CAPS* caps = nullptr;
    plat::Overlapped readOverlapped;
    plat::Overlapped writeOverlapped;
    int interfaceIndex = -1;
    char path[100] = {};
    char serial[100] = {};
    char status = 0;
    uint8_t opened = 0;

    // The UPS's handle as cancelRead sees it; kNullHandle while none is open.
    std::atomic<plat::Handle> liveHandle_{plat::kNullHandle};
    // The arrival watch registerUPSDevice set up; it must live for the notices to keep coming.
    std::unique_ptr<plat::HidArrivalRegistration> arrivals_;
};
