/*
 * Implements the slot. The constructor seeds the address mask from the address table, Init opens
 * the slot mutex and builds the adapter through PluginTables, and PDEVs are made, initialised and
 * linked through CreatePdev, CreateAndLinkPdev and AddPdev. Every walk over pdevs runs under a
 * SlotLock. The walkers that call into PDEVs first copy the list, because those calls can move its
 * cursor or unlink entries. Lock and Unlock keep lockOwner and lockDepth_, so HeldByThisThread can
 * detect recursion; ServiceInterrupt and StopAdapter use it to give back lock depth that an
 * exception left taken.
 */
#include "core/slots/SLOT.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/channel/chServices.h"
#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/objects/PDEV.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/resources/ClassTables.h"
#include "core/resources/ObjectSupport.h"
#include "core/slots/ADAPTER.h"
#include "core/slots/AddressTable.h"
#include "core/slots/PluginTables.h"
#include "core/slots/SlotLock.h"
#include "platform/sync/Sync.h"

namespace {

constexpr char kModule[] = "SLOT.cpp, syscode, Vesk core library";

// Each failure point logs under its own event number, so a logged event tells where it came from.
constexpr uint32_t kEventDestroyedWithPdevs = 1001;
constexpr uint32_t kEventDestroyedWithAdapter = 1002;
constexpr uint32_t kEventDeleteAllFailed = 1003;
constexpr uint32_t kEventFindWrongSlot = 1004;
constexpr uint32_t kEventFindListFailed = 1005;
constexpr uint32_t kEventMutexOpenFailed = 1006;
constexpr uint32_t kEventAdapterInvalid = 1008;
constexpr uint32_t kEventAdapterInitFailed = 1009;
constexpr uint32_t kEventAdapterReplaced = 1010;
constexpr uint32_t kEventAddInvalid = 1011;
constexpr uint32_t kEventAddOtherSlot = 1012;
constexpr uint32_t kEventAddListed = 1013;
constexpr uint32_t kEventAddEntryInvalid = 1014;
constexpr uint32_t kEventAddIdTaken = 1015;
constexpr uint32_t kEventRemoveEntryInvalid = 1016;
constexpr uint32_t kEventRemoveUnlinkedOther = 1017;
constexpr uint32_t kEventRemoveIdTwice = 1018;
constexpr uint32_t kEventRemoveNotListed = 1019;
constexpr uint32_t kEventLockFailed = 1020;
constexpr uint32_t kEventCreateAdapter = 1021;
constexpr uint32_t kEventCreatePdev = 1022;
constexpr uint32_t kEventSnifferInvalid = 1023;
constexpr uint32_t kEventSnifferInitFailed = 1024;
constexpr uint32_t kEventSnifferPresent = 1025;
constexpr uint32_t kEventTellSniffer = 1026;
constexpr uint32_t kEventOpenAllFailed = 1027;
constexpr uint32_t kEventUnlockFailed = 1028;
constexpr uint32_t kEventSnifferNotAdded = 1029;

// Seconds that Lock waits for the slot mutex before the request fails.
constexpr int kMutexWaitSeconds = 15;

// The test every object from a factory or a lookup passes before it is used.
bool usable(const void* object, size_t size) {
    // The test passes only when chCheckBuffer answers 0 for write access over all `size` bytes.
    return chCheckBuffer(object, static_cast<unsigned long>(size), chAccessWrite) == 0;
}
bool usable(const PDEV* pdev) {
    // Only the base PDEV's bytes are checked, not the extra bytes of a derived class.
    return usable(pdev, sizeof(PDEV));
}

bool isSniffer(const PDEV& pdev) {
    return pdev.deviceType == kSnifferDeviceClass;
}

// The object name without the blanks that pad it to 8 characters.
std::string nameOf(const STG& object) {
    std::string_view name = object.ShortName();
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
}

uint32_t deviceMinor(const DeviceID& id) {
    // Packs the id into one event word: the slot in bits 24–31, the port in bits 16–23, the
    // address in bits 8–15, and 0 in the low byte. For example, {1, 2, 0x30} gives 0x01023000.
    return static_cast<uint32_t>(id.slot) << 24 | static_cast<uint32_t>(id.port) << 16 |
           static_cast<uint32_t>(id.address) << 8;
}

void setBit(uint32_t (&mask)[8], unsigned address) {
    // address / 32 picks the word and address % 32 picks the bit. For example, address 65 sets bit
    // 1 of word 2. The address must be below 256 to stay within the 8 words.
    mask[address / 32] |= 1u << (address % 32);
}

}  // namespace

SLOT::SLOT(short key, short number, const char* name)
    : STG(name), adapterKey(static_cast<uint16_t>(key)), slotNumber(static_cast<uint16_t>(number)) {
    // Addresses whose entry has device class 0 stay clear here; RefreshAddressMask can set them
    // later once they are registered.
    for (unsigned address = 0; address < std::size(AddressTable); ++address) {
        if (AddressTable[address].deviceClass == 0) continue;
        SetAddressRegistered(static_cast<uint8_t>(address));
        setBit(addressMask, address);
    }
}

SLOT::~SLOT() {
    // PDEVs handed over to the adapter for deletion are still in the list: they leave it here and go with
    // the adapter, so that nothing is deleted twice.
    if (adapter && usable(adapter.get(), sizeof(ADAPTER))) {
        // The DList cursor calls answer 0 while the cursor stands on a node. Every walk in this
        // file therefore runs until start, end, fwd or bwd answers anything else.
        for (int at = adapter->readyPdevs.start(); at == 0; at = adapter->readyPdevs.fwd()) {
            ForgetPdev(static_cast<PDEV*>(adapter->readyPdevs.get()));
        }
    }
    // DeleteAllPdevs leaves in the list the PDEVs whose Close failed or left a count. Whatever is
    // still counted after it is deleted here directly, with neither Close nor Term.
    if (pdevs.count() != 0) {
        clErrorLog(kEventDestroyedWithPdevs, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(SLOT));
        SLOT::DeleteAllPdevs();
        // Those a client still holds open go with the slot that owns them.
        while (pdevs.start() == 0) {
            // linkout unlinks the node under the cursor and returns it. Each pass deletes that
            // node when `left` goes out of scope, and start then moves to the new first node.
            std::unique_ptr<PDEV> left(static_cast<PDEV*>(pdevs.linkout()));
        }
    }
    if (adapter) {
        clErrorLog(kEventDestroyedWithAdapter, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(SLOT));
        // Term is called only on an adapter that passes the buffer test, but reset deletes the
        // adapter either way.
        if (usable(adapter.get(), sizeof(ADAPTER))) adapter->Term();
        adapter.reset();
    }
    while (slotMutex.openCount() > 0) slotMutex.Close();
}

int SLOT::CreateSniffer(int classId) {
    SlotLock lock(*this);
    if (!lock.held()) return lock.status();
    // A sniffer that was already made short-cuts the call before any lookup.
    if (snifferCreated) return POS_SUCCESS;
    const DeviceID id{static_cast<uint8_t>(slotNumber), 0, kSnifferAddress};
    PDEV* present = nullptr;
    // A sniffer already listed at that id is adopted: it is logged and flagged, not made a second
    // time.
    if (const int rc = FindPdev(id, present); rc != POS_SUCCESS) return rc;
    if (present != nullptr) {
        clErrorLog(kEventSnifferPresent, 0, 0, kModule, this, sizeof(SLOT), present, sizeof(PDEV));
        snifferCreated = 1;
        return POS_SUCCESS;
    }
    const LinkEvents events{kModule, sizeof(SLOT), kEventSnifferInvalid, kEventSnifferInitFailed,
                            kEventSnifferNotAdded};
    if (const int rc = CreateAndLinkPdev(id, classId, events); rc != POS_SUCCESS) return rc;
    // The flag is set only once the sniffer is linked, so a failed attempt can be made again
    // later.
    snifferCreated = 1;
    return POS_SUCCESS;
}

void SLOT::DeleteAllPdevs() {
    SlotLock lock(*this);
    if (!lock.held()) {
        clErrorLog(kEventDeleteAllFailed, static_cast<uint32_t>(lock.status()), 0, kModule, this,
                   sizeof(SLOT));
        return;
    }
    // Terminating a PDEV unlinks it, so the walk goes over a copy of the list. A PDEV handed over to the
    // adapter for deletion is still listed, but it is the adapter's to delete (DeleteAnyReadyPdevs, or
    // the adapter's end): taken here too, it would be deleted twice.
    std::vector<PDEV*> snapshot;
    try {
        // Pointers the adapter holds in readyPdevs. Any listed PDEV found among them is left out
        // of the snapshot.
        std::vector<void*> ready;
        if (adapter && usable(adapter.get(), sizeof(ADAPTER))) {
            for (int at = adapter->readyPdevs.start(); at == 0; at = adapter->readyPdevs.fwd())
                ready.push_back(adapter->readyPdevs.get());
        }
        // reserve and push_back are the only allocations here. If either throws bad_alloc, nothing
        // has been closed yet, so the method returns after logging.
        snapshot.reserve(static_cast<size_t>(pdevs.count()));
        for (int at = pdevs.start(); at == 0; at = pdevs.fwd()) {
            void* listed = pdevs.get();
            if (std::find(ready.begin(), ready.end(), listed) == ready.end())
                snapshot.push_back(static_cast<PDEV*>(listed));
        }
    } catch (const std::bad_alloc&) {
        clErrorLog(kEventDeleteAllFailed, POSERR_SYS_MEMORY_ALLOCATION, 0, kModule, this, sizeof(SLOT));
        return;
    }
    int lastFailure = POS_SUCCESS;
    uint32_t successes = 0;
    for (PDEV* pdev : snapshot) {
        if (!usable(pdev)) {
            lastFailure = POSERR_SYS_INTERNAL_ERROR;
            continue;
        }
        int count = 0;
        // The PDEV is terminated and deleted only when Close succeeds and leaves count at 0.
        const int closed = pdev->Close(nullptr, count);
        if (closed != POS_SUCCESS || count != 0) {
            // A client still holds it: it stays, offline.
            pdev->ClearFlags(STG::kFlagLinkUp);
            pdev->NowNotConfirmed();
            // A failed Close reports its own status. A successful Close that leaves a nonzero
            // count reports an internal error.
            lastFailure = closed != POS_SUCCESS ? closed : POSERR_SYS_INTERNAL_ERROR;
            continue;
        }
        const int terminated = pdev->Term();
        // The PDEV is unlinked explicitly after Term, in case its Term did not unlink it, and
        // before it is deleted.
        ForgetPdev(pdev);
        std::unique_ptr<PDEV> deleted(pdev);
        if (terminated != POS_SUCCESS) {
            lastFailure = terminated;
        } else {
            ++successes;
        }
    }
    if (lastFailure != POS_SUCCESS) {
        // The third value ORs the snapshot size with the number of PDEVs deleted cleanly; for
        // example, 4 listed and 1 deleted gives 5. Only the last failure's status is logged.
        clErrorLog(kEventDeleteAllFailed, static_cast<uint32_t>(lastFailure),
                   static_cast<uint32_t>(snapshot.size()) | successes, kModule, this, sizeof(SLOT));
    }
}

void SLOT::GetAdapter(ADAPTER*& out) {
    out = adapter.get();
}

int SLOT::FindPdev(const DeviceID& id, PDEV*& out) {
    out = nullptr;
    // The slot check comes before the lock, so an id of another slot is refused without waiting on
    // the mutex.
    if (id.slot != slotNumber) {
        clErrorLog(kEventFindWrongSlot, kStatusInvalidSlot, 0, kModule, this, sizeof(SLOT), &id, sizeof id);
        return kStatusInvalidSlot;
    }
    DeviceID wanted = id;
    // A copy is mapped, so the caller's id stays as given. A high address matches only a PDEV
    // listed under the mapped address.
    MapHighAddress(wanted);
    SlotLock lock(*this);
    if (!lock.held()) return lock.status();
    int at = pdevs.start();
    for (; at == 0; at = pdevs.fwd()) {
        auto* pdev = static_cast<PDEV*>(pdevs.get());
        if (pdev != nullptr && pdev->deviceId == wanted) {
            out = pdev;
            return POS_SUCCESS;
        }
    }
    // A walk that ends on kEmpty or kNoMove is an ordinary miss and gives 0 with out null. Any
    // other end value is logged and reported as an internal error.
    if (at != DList::kEmpty && at != DList::kNoMove) {
        clErrorLog(kEventFindListFailed, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(at), kModule, this,
                   sizeof(SLOT));
        return POSERR_SYS_INTERNAL_ERROR;
    }
    return POS_SUCCESS;
}

void SLOT::DisplayStatus() {
    SlotLock lock(*this);
    if (!lock.held()) return;
    for (int at = pdevs.start(); at == 0; at = pdevs.fwd()) {
        auto* pdev = static_cast<PDEV*>(pdevs.get());
        if (!usable(pdev) || isSniffer(*pdev)) continue;
        const std::string name(pdev->ShortName());
        const DeviceID& id = pdev->deviceId;
        // The columns are the name padded to 8 characters, the id as three hex bytes, the online
        // state, the EC level in hex, and then seven counters in decimal.
        aprintf("%-8s (%02x.%02x.%02x) %7s %02x %6d %6d %6d %6d %6d %6d %6d\n", name.c_str(), id.slot,
                id.port, id.address, pdev->Confirmed(0) ? "Online" : "Offline", pdev->GetEcLevel(),
                pdev->GetMsgsLost(), pdev->GetAcksLost(), pdev->GetTimeOuts(), pdev->GetPors(),
                pdev->GetRols(), pdev->GetCmdRejects(), pdev->GetUnkMsgs());
    }
}

void SLOT::GetAddressMask(std::span<uint8_t, 32> out) {
    SlotLock lock(*this);
    if (!lock.held()) return;
    // The eight 32-bit words copy out as 32 bytes in the host's byte order.
    static_assert(sizeof addressMask == 32);
    std::memcpy(out.data(), addressMask, sizeof addressMask);
}

int SLOT::Init() {
    // On Win32s the mutex is never opened, and Lock and Unlock do nothing there, so the slot runs
    // without mutual exclusion.
    if (chQueryPlatform() != kPlatformWin32s) {
        if (const int rc = slotMutex.Open(); rc != 0) {
            clErrorLog(kEventMutexOpenFailed, static_cast<uint32_t>(rc), 0, kModule, this, sizeof(SLOT));
            return POSERR_SYS_OS_ERROR;
        }
    }
    SlotLock lock(*this);
    // InitAdapter runs with the slot lock held.
    if (!lock.held()) return lock.status();
    return InitAdapter();
}

int SLOT::InitAdapter() {
    std::unique_ptr<ADAPTER> made;
    if (const int rc = CreateAdapter(made); rc != POS_SUCCESS) return rc;
    if (!made) return POSERR_SYS_INTERNAL_ERROR;
    if (!usable(made.get(), sizeof(ADAPTER))) {
        clErrorLog(kEventAdapterInvalid, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(SLOT));
        return POSERR_SYS_INTERNAL_ERROR;
    }
    // The new adapter is initialised before any old one is touched. If its Init fails, the
    // existing adapter stays, and `made` deletes the new one on return.
    if (made->Init() != POS_SUCCESS) {
        clErrorLog(kEventAdapterInitFailed, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(SLOT),
                   made.get(), sizeof(ADAPTER));
        return POSERR_SYS_INTERNAL_ERROR;
    }
    // Replacing an adapter is logged. The old adapter is terminated and deleted before the new one
    // takes its place.
    if (adapter) {
        clErrorLog(kEventAdapterReplaced, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(SLOT),
                   adapter.get(), sizeof(ADAPTER));
        DeleteAdapter();
    }
    adapter = std::move(made);
    return POS_SUCCESS;
}

int SLOT::AddPdev(PDEV* pdev) {
    SlotLock lock(*this);
    if (!lock.held()) return lock.status();
    if (!usable(pdev)) {
        clErrorLog(kEventAddInvalid, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(SLOT));
        return POSERR_SYS_INTERNAL_ERROR;
    }
    auto refuse = [&](uint32_t event) {
        clErrorLog(event, POSERR_SYS_INTERNAL_ERROR, pdev->deviceId.slot, kModule, this, sizeof(SLOT), pdev,
                   sizeof(PDEV));
        return POSERR_SYS_INTERNAL_ERROR;
    };
    // All refusals are checked before anything is linked: another slot's PDEV, the same pointer
    // already listed, an unusable entry, or an entry with the same DeviceID.
    if (pdev->deviceId.slot != slotNumber) return refuse(kEventAddOtherSlot);
    for (int at = pdevs.start(); at == 0; at = pdevs.fwd()) {
        auto* entry = static_cast<PDEV*>(pdevs.get());
        if (entry == pdev) return refuse(kEventAddListed);
        if (!usable(entry)) return refuse(kEventAddEntryInvalid);
        if (entry->deviceId == pdev->deviceId) return refuse(kEventAddIdTaken);
    }
    int rc = 0;
    // start answers nonzero when there is no first node. Otherwise it also brings the cursor back
    // from past the end to the first node, where replace needs it.
    const bool empty = pdevs.start() != 0;
    if (isSniffer(*pdev) || empty) {
        // With the cursor on the last node, linkin appends, so the sniffer always ends up last.
        pdevs.end();
        rc = pdevs.linkin(pdev);
    } else {
        // The cursor is on the first node: the new PDEV takes it, and the former first one follows.
        void* former = pdevs.replace(pdev);
        rc = pdevs.linkin(former);
        // If the former first node cannot be linked back in, the cursor returns to the first node
        // and the former PDEV is put back, leaving the list as it was.
        if (rc != 0) {
            pdevs.start();
            pdevs.replace(former);
        }
    }
    // Any nonzero linkin result is reported as a memory allocation failure.
    return rc != 0 ? POSERR_SYS_MEMORY_ALLOCATION : POS_SUCCESS;
}

int SLOT::DeleteAdapter() {
    if (!adapter) return POS_SUCCESS;
    int rc = POS_SUCCESS;
    // The adapter is deleted either way; the result is its Term status, or 0 when it failed the
    // buffer test.
    if (usable(adapter.get(), sizeof(ADAPTER))) rc = adapter->Term();
    adapter.reset();
    return rc;
}

int SLOT::RemovePdev(PDEV* pdev) {
    // An unusable pointer is answered with 0 without taking the lock.
    if (!usable(pdev)) return POS_SUCCESS;
    SlotLock lock(*this);
    if (!lock.held()) return lock.status();
    for (int at = pdevs.start(); at == 0; at = pdevs.fwd()) {
        auto* entry = static_cast<PDEV*>(pdevs.get());
        if (entry == pdev) {
            // The cursor stands on the matching node, so linkout is expected to give back pdev.
            // Any other result is only logged, and the removal still counts.
            if (void* unlinked = pdevs.linkout(); unlinked != pdev) {
                clErrorLog(kEventRemoveUnlinkedOther, POSERR_SYS_INTERNAL_ERROR, slotNumber, kModule, this,
                           sizeof(SLOT), pdev, sizeof(PDEV));
            }
            if (adapter) adapter->pdevListChanged = 1;
            if (!isSniffer(*pdev)) {
                // The id is copied to a local because TellSniffer takes a non-const byte pointer.
                // TellSniffer takes the slot lock again, which the recursive mutex allows.
                DeviceID removed = pdev->deviceId;
                TellSniffer(TELL_PDEV_REMOVED, reinterpret_cast<uint8_t*>(&removed), sizeof removed);
            }
            return POS_SUCCESS;
        }
        if (!usable(entry)) {
            clErrorLog(kEventRemoveEntryInvalid, POSERR_SYS_INTERNAL_ERROR, slotNumber, kModule, this,
                       sizeof(SLOT));
            return POSERR_SYS_INTERNAL_ERROR;
        }
        // A second entry with the same id is logged, but the walk goes on looking for the pointer
        // itself.
        if (entry->deviceId == pdev->deviceId) {
            clErrorLog(kEventRemoveIdTwice, POSERR_SYS_INTERNAL_ERROR, slotNumber, kModule, this,
                       sizeof(SLOT), entry, sizeof(PDEV));
        }
    }
    clErrorLog(kEventRemoveNotListed, POSERR_SYS_INTERNAL_ERROR, slotNumber, kModule, this, sizeof(SLOT),
               pdev, sizeof(PDEV));
    return POSERR_SYS_INTERNAL_ERROR;
}

int SLOT::Lock() {
    // On Win32s, Lock succeeds at once and leaves owner and depth untouched, so HeldByThisThread
    // stays false there.
    if (chQueryPlatform() == kPlatformWin32s) return POS_SUCCESS;
    const int rc = slotMutex.Request(kMutexWaitSeconds);
    if (rc != 0) {
        clErrorLog(kEventLockFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(SLOT));
        // Only a timeout keeps its own status; every other failure of the request becomes an OS
        // error.
        return rc == POSERR_SYS_TIMEOUT ? POSERR_SYS_TIMEOUT : POSERR_SYS_OS_ERROR;
    }
    // The owner is written before the depth: a thread that reads a depth above 0 then reads this owner.
    lockOwner.store(plat::currentThreadId());
    lockDepth_.fetch_add(1);
    return POS_SUCCESS;
}

void SLOT::MapHighAddress(DeviceID& id) {
    // A high address that has no row keeps its value.
    if (id.address < 0x80) return;
    if (const HighAddressRow* row = FindHighAddress(id.address)) id.address = row->mappedAddress;
}

int SLOT::CreateAdapter(std::unique_ptr<ADAPTER>& out) {
    out.reset();
    PluginTables& tables = PluginTables::instance();
    const int index = tables.FindAdapterRow(adapterKey);
    if (index < 0) {
        // An unknown key is logged with kStatusNoAdapter but returned as an internal error.
        clErrorLog(kEventCreateAdapter, POSERR_SYS_OS_ERROR, kStatusNoAdapter, kModule, this, sizeof(SLOT));
        return POSERR_SYS_INTERNAL_ERROR;
    }
    // Any load failure becomes service-not-available. The row's flag stays 0, so the next call
    // tries the library again.
    if (tables.LoadAdapterLibrary(index) != 0) return POSERR_SYS_SERVICE_NOT_AVAILABLE;
    const AdapterTableRow row = tables.AdapterRow(index);
    std::unique_ptr<ADAPTER> made;
    int rc = MakeAdapterByClass(row.adapterClass, slotNumber, adapterKey, made);
    // An adapter that fails the buffer test is treated like a factory failure, and `made` deletes
    // it on return.
    if (rc == POS_SUCCESS && !usable(made.get(), sizeof(ADAPTER))) rc = POSERR_SYS_INTERNAL_ERROR;
    if (rc != POS_SUCCESS) {
        clErrorLog(kEventCreateAdapter, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(SLOT));
        return POSERR_SYS_INTERNAL_ERROR;
    }
    const std::string name = nameOf(*made);
    aprintf("--> %s created\n", name.c_str());
    tprintf("--> %s created\n", name.c_str());
    out = std::move(made);
    return POS_SUCCESS;
}

int SLOT::StartSniffer() {
    // Always 0 here, so InitWithSniffer goes straight on to OpenAllPdevs.
    return POS_SUCCESS;
}

int SLOT::CreatePdev(const DeviceID& id, int requestedClass, std::unique_ptr<PDEV>& out) {
    out.reset();
    auto fail = [&](int status) {
        clErrorLog(kEventCreatePdev, static_cast<uint32_t>(status), deviceMinor(id), kModule, this,
                   sizeof(SLOT), &requestedClass, sizeof requestedClass);
        return status;
    };
    // An id of another slot is refused before either table is searched.
    if (id.slot != slotNumber) return fail(POSERR_SYS_INTERNAL_ERROR);
    PluginTables& tables = PluginTables::instance();
    const int index = tables.FindDeviceRow(id.address, requestedClass);
    if (index < 0) return fail(POSERR_SYS_INTERNAL_ERROR);
    bool newlyLoaded = false;
    // A load failure returns without an event, unlike the other failures, which go through `fail`.
    if (tables.LoadDeviceLibraries(index, newlyLoaded) != 0) return POSERR_SYS_SERVICE_NOT_AVAILABLE;
    // Only the call that actually loaded the row refreshes the mask, so the library's
    // registrations are picked up once.
    if (newlyLoaded) {
        // The library's registrations may have marked further addresses.
        uint8_t none[32] = {};
        RefreshAddressMask(none);
    }
    const DeviceTableRow row = tables.DeviceRow(index);
    std::unique_ptr<PDEV> made;
    if (const int rc = MakePdevByClass(row.pdevClass, id, made); rc != POS_SUCCESS) return fail(rc);
    if (!usable(made.get())) return fail(POSERR_SYS_INTERNAL_ERROR);
    const std::string name = nameOf(*made);
    aprintf("--> %s (%x.%x.%x) created\n", name.c_str(), id.slot, id.port, id.address);
    tprintf("--> %s (%x.%x.%x) created\n", name.c_str(), id.slot, id.port, id.address);
    out = std::move(made);
    return POS_SUCCESS;
}

void SLOT::TellSniffer(int code, uint8_t* data, int length) {
    SlotLock lock(*this);
    if (!lock.held()) return;
    // The walk starts at the end, where AddPdev puts the sniffer, and stops after the first
    // sniffer found. A TellPhys failure is logged, not returned.
    for (int at = pdevs.end(); at == 0; at = pdevs.bwd()) {
        auto* pdev = static_cast<PDEV*>(pdevs.get());
        if (!usable(pdev) || !isSniffer(*pdev)) continue;
        if (const int rc = pdev->TellPhys(nullptr, code, data, length); rc != 0) {
            clErrorLog(kEventTellSniffer, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(rc), kModule, this,
                       sizeof(SLOT), pdev, sizeof(PDEV));
        }
        return;
    }
}

int SLOT::OpenAllPdevs() {
    SlotLock lock(*this);
    if (!lock.held()) return lock.status();
    // A PDEV's Open may look things up in the list and move its cursor: the walk goes over a copy.
    std::vector<PDEV*> list;
    try {
        list.reserve(static_cast<size_t>(pdevs.count()));
        for (int at = pdevs.start(); at == 0; at = pdevs.fwd())
            list.push_back(static_cast<PDEV*>(pdevs.get()));
    } catch (const std::bad_alloc&) {
        return POSERR_SYS_MEMORY_ALLOCATION;
    }
    const uint32_t size = static_cast<uint32_t>(list.size());
    // `opened` counts how many PDEVs of the copy have been opened so far.
    for (uint32_t opened = 0; opened < size; ++opened) {
        PDEV* pdev = list[opened];
        const int rc = usable(pdev) ? pdev->Open(nullptr) : POSERR_SYS_INTERNAL_ERROR;
        if (rc == POS_SUCCESS) continue;
        // The event packs the failing index in the low half and the list size from bit 16. For
        // example, the third of five failing gives 2 | 5 << 16 = 0x50002.
        clErrorLog(kEventOpenAllFailed, static_cast<uint32_t>(rc), opened | size << 16, kModule, this,
                   sizeof(SLOT), pdev, sizeof(PDEV));
        // Back to the first, closing again each one this call opened.
        for (uint32_t back = opened; back-- > 0;) {
            int count = 0;
            if (usable(list[back])) list[back]->Close(nullptr, count);
        }
        return rc;
    }
    return POS_SUCCESS;
}

int SLOT::ServiceInterrupt(int arg) {
    ADAPTER* serviced = adapter.get();
    if (serviced == nullptr) return POSERR_SYS_SERVICE_NOT_AVAILABLE;
    // The depth this thread held before the pass, or 0 when it held none.
    const int depth = HeldByThisThread() ? lockDepth_.load() : 0;
    try {
        return serviced->Run(slotNumber, arg);
    } catch (...) {
        // Whatever the pass took of the slot's lock and did not give back.
        while (HeldByThisThread() && lockDepth_.load() > depth) Unlock();
        return POS_SUCCESS;
    }
}

void SLOT::RefreshAddressMask(uint8_t* data) {
    SlotLock lock(*this);
    if (!lock.held()) return;
    for (unsigned address = 0; address < std::size(AddressTable); ++address) {
        // Bits are only ever set, so an address that stops being registered keeps its bit.
        if (IsAddressRegistered(static_cast<uint8_t>(address))) setBit(addressMask, address);
    }
    // TellSniffer takes the slot lock again while it is held here, which the recursive mutex
    // allows.
    TellSniffer(TELL_MASK_CHANGED, data, 32);
}

void SLOT::StopAdapter() {
    ADAPTER* stopped = adapter.get();
    if (stopped == nullptr) return;
    // The same recovery as in ServiceInterrupt: the exception is swallowed after any extra lock
    // depth is released.
    const int depth = HeldByThisThread() ? lockDepth_.load() : 0;
    try {
        stopped->StopRunning();
    } catch (...) {
        while (HeldByThisThread() && lockDepth_.load() > depth) Unlock();
    }
}

int SLOT::Term() {
    SlotLock lock(*this);
    if (!lock.held()) return lock.status();
    // The PDEVs go first, while the adapter still exists. Those that DeleteAllPdevs cannot delete
    // stay listed.
    DeleteAllPdevs();
    return adapter ? DeleteAdapter() : POS_SUCCESS;
}

int SLOT::DeleteSniffer() {
    SlotLock lock(*this);
    if (!lock.held()) return lock.status();
    if (!snifferCreated) return POS_SUCCESS;
    // Found by its class, not its DeviceID: the SIO sniffer moves its port and address while it probes.
    PDEV* sniffer = nullptr;
    // The search runs from the end, where the sniffer is linked, and takes the first match.
    for (int at = pdevs.end(); at == 0; at = pdevs.bwd()) {
        auto* pdev = static_cast<PDEV*>(pdevs.get());
        if (usable(pdev) && isSniffer(*pdev)) {
            sniffer = pdev;
            break;
        }
    }
    int rc = POS_SUCCESS;
    if (sniffer != nullptr) {
        // Term may unlink the sniffer through RemovePdev; ForgetPdev covers the case where it did
        // not, before the delete.
        rc = sniffer->Term();
        ForgetPdev(sniffer);
        std::unique_ptr<PDEV> deleted(sniffer);
    }
    // Gone, or never there (DeleteAllPdevs takes it along with the others): one may be made again.
    snifferCreated = 0;
    return rc;
}

void SLOT::Unlock() {
    // The depth goes down before the release: once released, another thread may take the mutex.
    if (HeldByThisThread()) lockDepth_.fetch_sub(1);
    if (chQueryPlatform() == kPlatformWin32s) return;
    if (const int rc = slotMutex.Release(); rc != 0) {
        clErrorLog(kEventUnlockFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(SLOT));
    }
}

void SLOT::TellQueueWhosOnline(const MsgQueueInfo* queue) {
    SlotLock lock(*this);
    if (!lock.held()) return;
    for (int at = pdevs.start(); at == 0; at = pdevs.fwd()) {
        auto* pdev = static_cast<PDEV*>(pdevs.get());
        // Unusable entries are skipped; the sniffer is asked like any other PDEV.
        if (usable(pdev)) pdev->TellQueueWhosOnline(queue);
    }
}

bool SLOT::ForgetPdev(PDEV* pdev) {
    SlotLock lock(*this);
    // The answer is also false when the lock cannot be taken, the same as when the PDEV is not
    // listed.
    if (!lock.held()) return false;
    for (int at = pdevs.start(); at == 0; at = pdevs.fwd()) {
        // Matching is by pointer only, with no buffer test, so even an unusable entry can be
        // unlinked.
        if (pdevs.get() == pdev) {
            pdevs.linkout();
            return true;
        }
    }
    return false;
}

bool SLOT::HeldByThisThread() const {
    // Depth first: see Lock.
    return lockDepth_.load() > 0 && lockOwner.load() == plat::currentThreadId();
}

int SLOT::InitWithSniffer() {
    SLOT::Init();  // what counts is whether an adapter came of it
    ADAPTER* made = nullptr;
    GetAdapter(made);
    // rc starts as an internal error, which is the answer when no adapter was made.
    int rc = POSERR_SYS_INTERNAL_ERROR;
    if (made != nullptr) {
        rc = StartSniffer();
        if (rc == POS_SUCCESS) rc = OpenAllPdevs();
        if (rc == POS_SUCCESS) return POS_SUCCESS;
    }
    // On any failure, the PDEVs and the sniffer are undone, but the adapter stays.
    DeleteAllPdevs();
    DeleteSniffer();
    return rc;
}

int SLOT::TermWithSniffer() {
    DeleteAllPdevs();
    // DeleteSniffer runs after DeleteAllPdevs so that a sniffer the first call left behind still
    // goes. The base Term then runs DeleteAllPdevs again and deletes the adapter.
    const int sniffer = DeleteSniffer();
    const int base = SLOT::Term();
    // For example, a sniffer result of 321 with a base result of 0 gives 321, while a base result
    // of 329 gives 329 whatever the sniffer answered.
    return base != POS_SUCCESS ? base : sniffer;
}

int SLOT::CreateAndLinkPdev(const DeviceID& id, int requestedClass, const LinkEvents& events) {
    std::unique_ptr<PDEV> pdev;
    if (const int rc = CreatePdev(id, requestedClass, pdev); rc != POS_SUCCESS) return rc;
    // A PDEV that fails the test is deleted by its unique_ptr on return, without Term.
    if (!usable(pdev.get())) {
        clErrorLog(events.unusable, POSERR_SYS_INTERNAL_ERROR, 0, events.module, this, events.slotSize);
        return POSERR_SYS_INTERNAL_ERROR;
    }
    // A PDEV whose Init fails is deleted on return without Term.
    if (const int rc = pdev->Init(); rc != POS_SUCCESS) {
        // An absent device (317) is no failure worth an event.
        if (rc != POSERR_SYS_DEVICE_OFFLINE) {
            clErrorLog(events.initFailed, static_cast<uint32_t>(rc), 0, events.module, this, events.slotSize,
                       pdev.get(), sizeof(PDEV));
        }
        return rc;
    }
    if (const int rc = AddPdev(pdev.get()); rc != POS_SUCCESS) {
        clErrorLog(events.notLinked, static_cast<uint32_t>(rc), 0, events.module, this, events.slotSize,
                   pdev.get(), sizeof(PDEV));
        // The order is Term, then ForgetPdev, then deletion by the unique_ptr on return.
        pdev->Term();
        ForgetPdev(pdev.get());  // in case it was listed after all
        return rc;
    }
    // Ownership passes to the list only after AddPdev succeeds, so every earlier return deletes
    // the PDEV.
    pdev.release();  // the slot's list holds it now
    return POS_SUCCESS;
}
