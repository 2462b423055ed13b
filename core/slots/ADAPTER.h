// The adapter of one slot: the base of every adapter class, built in (the planar adapter, the HID
// adapter manager) or from an adapter plug-in. Objects are made by class id through ObjectSupport,
// owned by their slot and deleted through the virtual destructor.
//
// The base counts the devices attached (a device attaches at its Init and detaches at its Term), keeps
// the PDEVs that asked to be deleted while the adapter walked its slot's list, the ports it serves and
// the addresses polled while the terminal is undocked. Each adapter class drives its own link: CloseDD,
// OpenDD, Run, RequestBuffer and SendFrame have no default. Every walk of the slot's list is done under
// the slot's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/objects/STG.h"
#include "core/os/DList.h"

class PDEV;
class SLOT;
struct NvramInfoStruct;

class ADAPTER : public STG {
  public:
    // Logs event 101 when devices are still attached. PDEVs still waiting to be deleted go first.
    ~ADAPTER() override;

    // One device detached: the count drops by one when above 0 and its new value is given back; 0.
    virtual int Close(const PDEV* device, int& count);
    // Deletes the PDEVs handed over by PdevReadyToBeDeleted, first to last: each is unlinked, closed,
    // terminated and deleted. Call it where no walk of the slot's list is in progress.
    virtual void DeleteAnyReadyPdevs();
    // Nothing.
    virtual void GetLocalNvramInfo(NvramInfoStruct& info);
    // The four port bytes; the first portCount of them are the ports served.
    virtual uint8_t* GetPortList();
    // 0.
    virtual int Init();
    // 321: the base has no NVRAM and no power control.
    virtual int NvramRead(void* buffer, int length);
    virtual int NvramWrite(void* buffer, int length);
    virtual int PowerRequest(void* buffer, int length);
    // One device attached; 0.
    virtual int Open(const PDEV* device);
    // Keeps the PDEV for the next DeleteAnyReadyPdevs; a list failure logs event 102.
    virtual void PdevReadyToBeDeleted(const PDEV* device);
    // The slot's service passes stop using the adapter.
    virtual void StopRunning();
    // 0.
    virtual int Term();
    // 0 when `port` is one of the first portCount bytes of the port list, else 328.
    virtual int ValidatePort(int port);
    virtual int CloseDD() = 0;
    virtual int OpenDD() = 0;
    // One service pass of the slot (`arg` 1 when the slot's event fired, 0 for a timed pass).
    virtual int Run(int slot, int arg) = 0;
    virtual int RequestBuffer() = 0;
    virtual int SendFrame(const unsigned char* frame, int length) = 0;
    // Keeps up to 10 addresses; more are ignored.
    virtual void AddUndockedAddress(uint8_t address);
    virtual void SetDocked();
    // Forgets the undocked addresses and clears the docked flag; 0.
    virtual int SetUndocked();
    virtual uint16_t IsDocked();

    static constexpr int kMaxUndockedAddresses = 10;

    int openCount = 0;  // devices attached
    // Set when a PDEV leaves the slot: the adapter then deletes what waits in readyPdevs and rebuilds
    // what it derives from the slot's list. Set by any thread, cleared by the slot's service thread.
    std::atomic<int> pdevListChanged{0};
    DList readyPdevs;  // PDEV pointers; not owning until DeleteAnyReadyPdevs
    uint16_t adapterKey;
    int slotIndex;
    std::atomic<int> running{1};
    int started = 0;  // set by the adapter classes at their first Run
    // The owning slot's list of PDEVs (null when the slot was not in the subsystem object's table).
    DList* slotPdevs = nullptr;
    int portCount = -1;
    uint8_t portList[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t undockedAddresses[kMaxUndockedAddresses] = {};
    uint16_t undockedCount = 0;
    uint16_t docked = 0;

  protected:
    // The slot object must stand in the subsystem object's table already: the adapter takes its list.
    ADAPTER(int slotIndex, short adapterKey, const unsigned char* name);
    ADAPTER(int slotIndex, short adapterKey, const char* name);

    // The owning slot, or null.
    SLOT* Slot() const;
};
