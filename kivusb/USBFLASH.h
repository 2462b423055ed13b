// The firmware flash of the USB point-of-sale devices. Every HID interface of the maker's (or vendor
// 0x0886) with top-level usage 0xA000 is a target; its image file (FlashFileTable.h) is looked up in the
// install tree's bin directory, beside the control program KIVCTRL, never on the search path. When the
// image's level is above the device's version number the device's flash is erased, the image written
// record by record and its checksum sent, through the output value 0xFF45/0xA001, each command answered
// by the input value 0xA002 (a status whose first byte has bit 6 or 7 set means failed). Targets on the
// first hub, and products 0x4550 and 0x4554, are reset at the end of a run in which any image was begun.
// Everything is logged to <root>/log/kivflash.log, made anew by each run.
//
// Safety: an image file must be a regular file that no other user may write, and is read and checked
// whole (header, level digits, every record's length against the device's output value, the end mark
// and the two checksum bytes) before the device is touched: a bad file erases nothing. Every wait on a
// device is bounded (kDeviceWaitMs): a silent device is given up with status 3 and logged.
//
// Results of flashAllUSBPOSDevices: 6 no control program; else the status of the last target: 0 a good
// flash or nothing to do, 1 a bad image file, 2 a refused or failed command, 3 no status came, 5 the
// interface has no flash values, 7 the target went away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/device/Device.h"
#include "platform/hid/HidDeviceInfo.h"

class USBFLASH {
  public:
    static constexpr uint32_t kDeviceWaitMs = 3000;
    static constexpr int kMaxTargets = 128;

    USBFLASH();
    ~USBFLASH();
    USBFLASH(const USBFLASH&) = delete;
    USBFLASH& operator=(const USBFLASH&) = delete;

    int flashAllUSBPOSDevices();

    // Whether any image was begun in this process.
    static bool FlashAttempted();

    struct Target {
        int productId = 0;
        int ecLevel = 0;
        char serial[50] = {};
        uint8_t resetAfterFlash = 0;
    };

  private:
    // Writes `text` to the log, then the formatted text when a format is given.
    void Log(const char* text, const char* format = nullptr, unsigned value = 0);
    void BuildTargetTable();
    // Opens the target's interface again (the info record then holds it): false when it is gone.
    bool OpenTarget(const Target& target);
    void CloseTarget();
    int FlashFromFile(const Target& target);
    int WriteImage(const std::vector<uint8_t>& records, uint8_t c1, uint8_t c2);
    int SendCommand(const std::vector<uint8_t>& command);
    int ReadStatus();
    // The capacity of the output value 0xFF45/0xA001 in bytes, 0 when there is none.
    size_t CommandCapacity() const;
    // The bytes a value array of the capability takes.
    static size_t ValueBytes(const plat::HIDP_VALUE_CAPS& cap);
    void ResetMarkedTargets();

    HidDeviceInfo current;
    plat::Overlapped readOverlapped;
    plat::Overlapped writeOverlapped;
    int hidCount = 0;
    Target targets[kMaxTargets];
    int targetCount = 0;
    int logFile = -1;  // the log's descriptor
    char controlDirectory[128] = {};
    char currentPath[108] = {};
    uint8_t status[8] = {};
    uint8_t controlProgramFound = 0;
};
