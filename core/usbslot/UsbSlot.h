// The USB slot (slot type 4): its adapter is the HID adapter manager (adapter key 10, class 1910, built
// in), which finds the USB devices by enumeration; its sniffer (class 1930) only holds the sniffer's
// place, since no address is ever polled.
#pragma once

#include "core/slots/SLOT.h"

class UsbSlot : public SLOT {
  public:
    static constexpr short kAdapterKey = 10;
    static constexpr int kSnifferClass = 1930;

    // The slot port value the subsystem object passes is not used: the adapter key is always 10.
    UsbSlot(unsigned short slotPort, int number, const unsigned char* name);
    ~UsbSlot() override;

    // The slot base's Init, then the sniffer and the PDEVs opened: 0; 321 without an adapter; or the
    // failing step's status (PDEVs and sniffer removed again).
    int Init() override;
    // CreateSniffer(1930).
    int StartSniffer() override;
    // The PDEVs, the sniffer, the base: the base's status when not 0, else DeleteSniffer's.
    int Term() override;
};
