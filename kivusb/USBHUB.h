// The records hanging on one hub (at most ten), as USBENUM::getDevicesOnHub returns them by value.
// The records stay the tree's.
#pragma once

class USBDEV;

class USBHUB {
  public:
    USBHUB() = default;
    ~USBHUB() = default;

    int count = 0;
    USBDEV* devices[10] = {};
};
