// What the USB device classes share: the device is one HID interface, opened from the path the HID
// adapter manager gives to Init(const char*), read by a thread of its own.
//
// - Init(path): the first one attaches the device to the slot's adapter. Then, unless the interface
//   at that path is open and its reader alive (a pass over unchanged devices: nothing happens), the
//   old interface is closed, the new one opened (absent, 317, when it does not open) and the reader
//   started; a device opened before comes online again.
// - Open: the first one confirms the device.
// - The reader hands every input value to OnInput. A report the interface cannot hold (another length,
//   a report id it does not have) is dropped, logged once per kind (event 20601 length, 20602 value),
//   and the reader reads on; a read that fails because the device is gone (it left the bus, or its
//   interface was closed) takes the device offline and ends the reader. The next Init brings it back.
// - Send needs no lock of its own: the HID device base admits a write only to an interface open whole,
//   so a write during an Init meets either the closed interface or the new one.
// - Term stops the reader, closes the interface and goes offline.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "core/hid/HIDDEVICE.h"

namespace usbplug {

class UsbHidPdev : public HIDDEVICE {
  public:
    // `inputBytes` 0: the device's input is not read.
    UsbHidPdev(const DeviceID& id, const char* name, uint16_t usage, size_t inputBytes);
    ~UsbHidPdev() override;

    using PDEV::Init;
    using PDEV::Open;

    int Init(const char* devicePath) override;
    int Open(const VDEV* vdev) override;
    int Term() override;
    int GetMsgsLost() override { return msgsLost_.load(); }

    // Writes one message as the interface's output value: 0, or HIDWrite's result (6, 8, 10).
    int Send(std::span<const uint8_t> message);

  protected:
    // One input value, on the reader's thread.
    virtual void OnInput(std::span<const uint8_t> value) = 0;
    std::atomic<int> msgsLost_{0};

  private:
    void StopReader();
    void ReadLoop();
    void DropReport(ReadFault fault, int result);

    const uint16_t usage_;
    const size_t inputBytes_;
    std::mutex lifeLock_;  // Init and Term against each other
    std::string path_;
    bool attached_ = false;
    bool opened_ = false;
    bool interfaceOpen_ = false;
    std::thread reader_;
    std::atomic<bool> readerAlive_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<uint8_t> droppedKinds_{0};  // bit per ReadFault kind already logged
};

}  // namespace usbplug
