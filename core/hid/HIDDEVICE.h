// The physical device of one HID interface (one top-level collection of a USB device): it opens the
// interface by its path and moves value arrays in and out of its reports by usage. The device classes
// of USB devices derive from it; a derived class opens its interface from PDEV::Init(const char*).
//
// Results: 0 success; 1 the open failed, 2 no preparsed data, 3 no attributes, 4 no capabilities;
// 6 no value capability with the usage; 7 the read failed, 8 the write failed; 9 the value could not be
// taken out, 10 put in; 11 the feature report was not accepted, 12 refused or its value not taken out.
// Never 5 (the scanner reads 5 as a vendor or product mismatch, which this class does not check).
//
// A value's length is ceil(BitSize × ReportCount / 8) + 1 with the product taken as 16 bits; the value
// goes through a staging buffer of that length, so that the caller's buffer is read or written only up
// to the length the caller gave.
//
// A failed HIDRead tells its reader what it met (LastReadFault): a report the device sent that is not
// what its descriptor promises (a length the interface does not have, a value that cannot be taken out
// of it, such as a report id the device does not have), or the device gone (not connected, its handle
// closed, or any other failure of the read itself). A reader drops the first kind and reads on.
//
// Threads: one reader may block in HIDRead while others write and get or set features (separate
// overlapped blocks and buffers; the feature buffer is guarded). HIDClose, or a new HIDCreateDevice,
// on another thread cancels a blocked read and waits until every operation in flight has left; an
// operation takes the interface's handle as it is admitted, under the lock the close clears it under. An open
// loads the interface aside and publishes it whole, under the lock: an operation on another thread
// meets either the closed device or the fully loaded one. A failed open leaves the device closed. Opens
// and closes run one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/objects/PDEV.h"
#include "platform/device/Device.h"
#include "platform/hid/HidDeviceInfo.h"

class HIDDEVICE : public PDEV {
  public:
    // Object-header flag: the interface was opened once.
    static constexpr uint32_t kFlagHidOpened = 0x0100;

    HIDDEVICE(const DeviceID& id, const unsigned char* name);
    ~HIDDEVICE() override;

    // The two 16-bit values are not used.
    int HIDCreateDevice(unsigned short vendorFilter, unsigned short productFilter, const char* path);
    int HIDRead(unsigned short usagePage, unsigned short usage, char* data, unsigned short length);
    int HIDWrite(unsigned short usagePage, unsigned short usage, char* data, unsigned short length);
    int HIDGetFeature(unsigned short usagePage, unsigned short usage, char* data, unsigned short length);
    int HIDSetFeature(unsigned short usagePage, unsigned short usage, char* data, unsigned short length);
    void HIDClose();

    const HidDeviceInfo& Info() const { return *info; }

    // What the last HIDRead that failed met (None after one that succeeded).
    enum class ReadFault : uint8_t { None, Length, Value, Gone };
    ReadFault LastReadFault() const { return lastReadFault_.load(); }

  protected:
    std::unique_ptr<HidDeviceInfo> info;
    plat::Overlapped readOverlapped;
    plat::Overlapped writeOverlapped;

  private:
    // One operation admitted while the interface is open, for its scope: it holds the interface's
    // handle, taken under the lock a close clears it under, and a close waits until it has left.
    class Admission {
      public:
        explicit Admission(HIDDEVICE& device) : device_(device), admitted_(device.Enter(handle_)) {}
        ~Admission() {
            if (admitted_) device_.Leave();
        }
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;
        // False when the interface was not open: the operation must not go on.
        bool admitted() const { return admitted_; }
        plat::Handle handle() const { return handle_; }

      private:
        HIDDEVICE& device_;
        plat::Handle handle_ = plat::kNullHandle;
        bool admitted_;
    };
    // Admits one operation while the interface is open, handing it the interface's handle: false when
    // it is not open. Only through Admission.
    bool Enter(plat::Handle& handle);
    void Leave();
    // Closes the handle (ending a blocked read), waits for the operations in flight and frees the buffers.
    void CloseInterface();
    const plat::HIDP_VALUE_CAPS* FindValueCap(plat::HIDP_REPORT_TYPE type, uint16_t usagePage,
                                              uint16_t usage) const;
    // The value length of a capability.
    static uint16_t ValueLength(const plat::HIDP_VALUE_CAPS& cap);
    static void LoadCaps(plat::HIDP_REPORT_TYPE type, plat::PHIDP_PREPARSED_DATA preparsed,
                         uint16_t reportLength, uint16_t count, std::vector<char>& report,
                         std::vector<plat::HIDP_VALUE_CAPS>& valueCaps);

    std::mutex openLock_;  // HIDCreateDevice, HIDClose and the destructor, one at a time
    std::mutex stateLock_;
    std::condition_variable idle_;
    int inFlight_ = 0;
    bool open_ = false;
    std::mutex featureLock_;
    std::atomic<ReadFault> lastReadFault_{ReadFault::None};
};
