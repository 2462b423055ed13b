// The USB slot's sniffer "SYUSBSNF" (class 1930, built in, at {slot, 0, 0xFE}). USB devices are found
// by the HID adapter manager's enumeration, not by polling addresses, so the sniffer only holds its
// place: it ignores the slot's notices and leaves everything else to PDEV.
#pragma once

#include "core/objects/PDEV.h"

class UsbSniffer : public PDEV {
  public:
    static constexpr unsigned short kClassId = 1930;

    explicit UsbSniffer(const DeviceID& id);
    ~UsbSniffer() override;

    // 0 for TELL_PDEV_REMOVED, TELL_PDEV_RESTORED and TELL_MASK_CHANGED; PDEV::TellPhys otherwise.
    int TellPhys(const VDEV* vdev, int code, uint8_t* buffer, int length) override;
};
