// One adapter slot (0 to 8): its adapter and the physical devices found on it. The subsystem object
// builds one per usable entry of the communication driver's slot table (the planar, SIO and USB slot
// classes derive from this one), owns it and keeps it until the process ends.
//
// A slot is where adapter and device classes are chosen (PluginTables: the adapter key names the
// adapter class, a device address and requested class name the PDEV class) and where their libraries
// are loaded on first need. Device PDEVs stand at the front of its list, the sniffer (device class
// 0xFF, at address 0xFE) last; the slot owns them and deletes them explicitly.
//
// Lock order: a slot's mutex before a device's mutex before the subsystem object's. The mutex is
// recursive: frame dispatch holds it while an identification object replaces itself through
// CreatePdev/AddPdev. A wait that times out (15 s) fails the operation with 329; no list is walked
// without the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/objects/DeviceID.h"
#include "core/objects/STG.h"
#include "core/os/DList.h"
#include "core/os/mutexSem.h"

class ADAPTER;
class PDEV;
struct MsgQueueInfo;

// Notices from a slot to its sniffer, through the sniffer's PDEV::TellPhys(null, code, data, length).
// A sniffer that has no use for a code answers 0.
inline constexpr int TELL_PDEV_REMOVED = 1231;   // a PDEV left the slot; data its DeviceID (3 bytes)
inline constexpr int TELL_PDEV_RESTORED = 1232;  // a PDEV stands at this DeviceID (3 bytes)
inline constexpr int TELL_MASK_CHANGED = 1233;   // addressMask grew; data 32 bytes nobody reads
inline constexpr int TELL_POLL_RATE = 1234;      // the SIO adapter manager asks for one byte
inline constexpr int TELL_PLANAR_START = 1235;   // the planar adapter's first run

// The device class byte of a slot's sniffer, and its address.
inline constexpr uint8_t kSnifferDeviceClass = 0xFF;
inline constexpr uint8_t kSnifferAddress = 0xFE;

class SLOT : public STG {
  public:
    // Marks every address of the address table that has a device class registered, and its bit in
    // addressMask.
    SLOT(short adapterKey, short slotNumber, const char* name);
    // PDEVs left are deleted (event 1001), an adapter left is terminated and deleted (event 1002).
    ~SLOT() override;

    // Creates, initialises and links the slot's sniffer of that class at {slot, 0, 0xFE}: 0 (also when
    // it exists already), or the failing status.
    virtual int CreateSniffer(int classId);
    // Closes every PDEV once: those left unopened are terminated and deleted, the others stay, offline.
    virtual void DeleteAllPdevs();
    // The adapter, null while there is none.
    virtual void GetAdapter(ADAPTER*& out);
    // The PDEV of `id` (its high address mapped first): 0 with the PDEV, or 0 and null when none;
    // 326 when the id names another slot.
    virtual int FindPdev(const DeviceID& id, PDEV*& out);
    // One status line per device PDEV (the sniffer left out), with aprintf.
    virtual void DisplayStatus();
    virtual void GetAddressMask(std::span<uint8_t, 32> out);
    // Opens the mutex and makes the adapter: 0 or a status; the subsystem object deletes a slot whose
    // Init fails. Subclasses add their sniffer and devices.
    virtual int Init();
    // Makes and initialises the adapter of the slot's adapter key: 0 or a status.
    virtual int InitAdapter();
    // Links an initialised PDEV of this slot: a sniffer last, any other first. 0, 321 when it is
    // refused (another slot's, already listed, or its DeviceID taken), 305 when the list fails.
    virtual int AddPdev(PDEV* pdev);
    // Terminates and deletes the adapter: its Term's result, 0 without one.
    virtual int DeleteAdapter();
    // Unlinks a PDEV (PDEV::Term calls it): 0, 321 when it is not listed. Tells the adapter its list
    // changed and, unless it is the sniffer, tells the sniffer (TELL_PDEV_REMOVED).
    virtual int RemovePdev(PDEV* pdev);
    // The slot mutex, for at most 15 seconds: 0, or 329 after the wait timed out (event 1020). The
    // thread that holds it may take it again. Nothing on Windows 3.1.
    virtual int Lock();
    // Replaces an address of 0x80 or above by the address it stands for; others stay.
    virtual void MapHighAddress(DeviceID& id);
    // The adapter of the slot's adapter key, its library loaded on first need: 0, 337 while the
    // library does not load, 321 for anything else.
    virtual int CreateAdapter(std::unique_ptr<ADAPTER>& out);
    // 0: the base slot has no sniffer.
    virtual int StartSniffer();
    // A PDEV of the class the device table names for the id's address and `requestedClass`, its
    // libraries loaded on first need; neither initialised nor linked. 0, 337 while the library does
    // not load, -1 for a class nobody registered, 305 without memory, 321 for anything else.
    virtual int CreatePdev(const DeviceID& id, int requestedClass, std::unique_ptr<PDEV>& out);
    // The notice to the sniffer, if there is one.
    virtual void TellSniffer(int code, uint8_t* data, int length);
    // Opens every PDEV (Open(null)), first to last: 0, or the first failure after closing again those
    // opened.
    virtual int OpenAllPdevs();
    // One service pass: the adapter's Run under a catch-all (an exception gives 0 and leaves the slot
    // as unlocked as the pass found it); 337 without an adapter.
    virtual int ServiceInterrupt(int arg);
    // ORs the bit of every registered address into addressMask, then tells the sniffer.
    virtual void RefreshAddressMask(uint8_t* data);
    // The adapter's StopRunning under a catch-all.
    virtual void StopAdapter();
    // Deletes the PDEVs and the adapter: 0 or the adapter's Term result.
    virtual int Term();
    // Terminates and deletes the sniffer.
    virtual int DeleteSniffer();
    // Releases the mutex once (event 1028 when the release fails). Nothing on Windows 3.1.
    virtual void Unlock();
    // Each PDEV tells the queue whether it is online.
    virtual void TellQueueWhosOnline(const MsgQueueInfo* queue);

    // Unlinks a PDEV without notices or events: for one about to be deleted whose Term could not
    // unlink it. False when it was not listed.
    bool ForgetPdev(PDEV* pdev);
    // Whether the calling thread holds the slot's mutex.
    bool HeldByThisThread() const;

  protected:
    // The Init of a slot whose devices a sniffer finds (planar, USB): the base's Init, then, when an
    // adapter came of it, the sniffer and every PDEV opened; on any failure the PDEVs and the sniffer
    // go again. 0, 321 without an adapter, or the failing status.
    int InitWithSniffer();
    // Their Term: the PDEVs, the sniffer, the base; the base's status when not 0, else the sniffer's.
    int TermWithSniffer();

    // The events a caller of CreateAndLinkPdev logs its failures under: its module text and how much of
    // the slot object goes into each event; the event for an object that fails the buffer test, for a
    // failed Init (none for an absent device, 317) and for a PDEV the list refuses.
    struct LinkEvents {
        const char* module;
        size_t slotSize;
        uint32_t unusable, initFailed, notLinked;
    };
    // Makes the PDEV of `requestedClass` at `id` (CreatePdev), initialises it and links it (AddPdev): 0
    // once the slot's list holds it, or the failing status. A PDEV that fails on the way is deleted, also
    // one that fails the buffer test; one the list refused is terminated first.
    int CreateAndLinkPdev(const DeviceID& id, int requestedClass, const LinkEvents& events);

  public:
    uint32_t addressMask[8] = {};  // bit n: SIO device address n; only grows
    mutexSem slotMutex;
    uint16_t adapterKey;
    int snifferCreated = 0;
    uint16_t slotNumber;
    std::atomic<uint32_t> lockOwner{0};  // thread id of the last Lock
    std::unique_ptr<ADAPTER> adapter;    // null until InitAdapter
    DList pdevs;                         // PDEV pointers; the slot deletes them itself

  private:
    // Takes of the mutex by lockOwner not yet released.
    std::atomic<int> lockDepth_{0};
};
