// One adapter slot (0 to 8): its adapter and the physical devices found on it. The subsystem object
// builds one per populated entry of the communication driver's slot table and owns it.
//
// Only what the subsystem object and the physical devices call is declared here; the slot classes
// (planar, serial adapter, USB) fill it in. Lock order: a slot's mutex before a device's mutex before
// the subsystem object's.
#pragma once

#include "core/DeviceID.h"
#include "core/STG.h"

class ADAPTER;
class PDEV;
struct MsgQueueInfo;

class SLOT : public STG {
  public:
    ~SLOT() override = default;

    // The slot's adapter, null while it has none.
    virtual void GetAdapter(ADAPTER*& out) = 0;
    // Opens the slot mutex and makes the adapter: 0 or a status; a slot that fails is deleted.
    virtual int Init() = 0;
    // Unlinks a device from the slot's list: 0 or a status (321 when it is not in the list).
    virtual int RemovePdev(PDEV* device) = 0;
    // The slot mutex, for at most 15 seconds; the thread that holds it may take it again.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // One online message per confirmed device of the slot to the given queue settings.
    virtual void TellQueueWhosOnline(const MsgQueueInfo* queue) = 0;
    // The slot's physical device of `id` (its high address mapped first): 0 with the device, or 0 and
    // null when none; 326 when the id names another slot. A slot that keeps no devices finds none.
    virtual int FindPdev(const DeviceID& /*id*/, PDEV*& out) {
        out = nullptr;
        return 0;
    }
    // Replaces an address of 0x80 or above by the device address it stands for; others stay.
    virtual void MapHighAddress(DeviceID& /*id*/) {}

  protected:
    explicit SLOT(const char* name) : STG(name) {}
};
