// What a slot service thread may ask of the subsystem. The server's implementation makes each call a
// guarded one (it does nothing once the subsystem has stopped); tests put a fake in its place.
#pragma once

#include <string_view>

#include "platform/ui/Ui.h"

class SlotService {
  public:
    virtual ~SlotService() = default;

    // Services one slot: argument 1 after an interrupt, 0 after a quiet wait. The slot's result.
    virtual int ServiceInterrupt(int slot, int arg) = 0;
    // Tells the slot to stop its adapter.
    virtual void StopAdapter(int slot) = 0;
    // Registers the server window for HID device arrivals (the USB slot's first interrupt).
    virtual void RegisterHidDevices(plat::Hwnd window) = 0;
    // One trace text.
    virtual void TraceText(std::string_view text) = 0;
};
