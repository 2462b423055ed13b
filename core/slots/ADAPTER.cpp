/*
 * Implements the base adapter. The constructor ties the adapter to its slot's PDEV list through
 * the subsystem object's slot table, and Open and Close keep a count of attached devices. A PDEV
 * that asks to be deleted is queued in readyPdevs and later closed, terminated, forgotten by the
 * slot and deleted, all under the slot lock. The NVRAM and power defaults fail, and the docking
 * members only record state.
 */
#include "core/slots/ADAPTER.h"

#include <memory>
#include <optional>

#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/OwnObjects.h"
#include "core/objects/PDEV.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"

namespace {

constexpr char kModule[] = "ADAPTER.cpp, syscode, Vesk core library";

constexpr uint32_t kEventDestroyedWithPdevs = 101;
constexpr uint32_t kEventReadyListFailed = 102;

// Null when the subsystem object is missing or the index is outside 0 to kSlotCount - 1.
SLOT* slotAt(int index) {
    COMD* comd = pcomd;
    if (comd == nullptr || index < 0 || index >= COMD::kSlotCount) return nullptr;
    return comd->slots[static_cast<size_t>(index)].get();
}

}  // namespace

ADAPTER::ADAPTER(int slot, short key, const unsigned char* name)
    : ADAPTER(slot, key, reinterpret_cast<const char*>(name)) {}

ADAPTER::ADAPTER(int slot, short key, const char* name)
    : STG(name), adapterKey(static_cast<uint16_t>(key)), slotIndex(slot) {
    // When the slot is not in the table yet, slotPdevs stays null for the adapter's whole life.
    if (SLOT* owner = slotAt(slot)) slotPdevs = &owner->pdevs;
    OwnObjects::Add(this, sizeof(ADAPTER));
}

ADAPTER::~ADAPTER() {
    OwnObjects::Remove(this);
    // Nobody else can hand a PDEV over any more; those waiting would be lost with the list.
    if (readyPdevs.count() != 0) DeleteAnyReadyPdevs();
    // openCount is only reported here. Queued PDEVs are closed through their own Close, not
    // through this adapter's.
    if (openCount != 0) {
        clErrorLog(kEventDestroyedWithPdevs, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(ADAPTER));
    }
}

SLOT* ADAPTER::Slot() const {
    return slotAt(slotIndex);
}

int ADAPTER::Close(const PDEV* /*device*/, int& count) {
    if (openCount > 0) --openCount;
    count = openCount;
    return POS_SUCCESS;
}

void ADAPTER::DeleteAnyReadyPdevs() {
    SLOT* slot = Slot();
    // The list is filled during walks of the slot's list, under the slot's lock; it is emptied under it.
    std::optional<SlotLock> lock;
    if (slot != nullptr) {
        lock.emplace(*slot);
        // A busy lock leaves every queued PDEV in the list, untouched.
        if (!lock->held()) return;  // the next pass tries again
    }
    // start() returning 0 means the list still has a first entry. The unique_ptr deletes each PDEV
    // at the end of its pass, after the slot has forgotten the pointer.
    while (readyPdevs.start() == 0) {
        std::unique_ptr<PDEV> pdev(static_cast<PDEV*>(readyPdevs.linkout()));
        if (!pdev) continue;
        int count = 0;
        pdev->Close(nullptr, count);
        pdev->Term();
        if (slot != nullptr) slot->ForgetPdev(pdev.get());
    }
}

void ADAPTER::GetLocalNvramInfo(NvramInfoStruct& /*info*/) {}

uint8_t* ADAPTER::GetPortList() {
    return portList;
}

int ADAPTER::Init() {
    return POS_SUCCESS;
}

int ADAPTER::NvramRead(void* /*buffer*/, int /*length*/) {
    return POSERR_SYS_INTERNAL_ERROR;
}

int ADAPTER::NvramWrite(void* /*buffer*/, int /*length*/) {
    return POSERR_SYS_INTERNAL_ERROR;
}

int ADAPTER::PowerRequest(void* /*buffer*/, int /*length*/) {
    return POSERR_SYS_INTERNAL_ERROR;
}

int ADAPTER::Open(const PDEV* /*device*/) {
    ++openCount;
    return POS_SUCCESS;
}

void ADAPTER::PdevReadyToBeDeleted(const PDEV* device) {
    SLOT* slot = Slot();
    std::optional<SlotLock> lock;
    // With no owning slot, the PDEV is queued without any lock.
    if (slot != nullptr) lock.emplace(*slot);
    // Without the lock the PDEV is not kept: it stays where it is rather than be lost half-listed.
    if (lock && !lock->held()) return;
    // Moving to the end before linkin appends, so DeleteAnyReadyPdevs handles PDEVs in the order
    // they were handed over.
    readyPdevs.end();
    if (const int rc = readyPdevs.linkin(const_cast<PDEV*>(device)); rc != 0) {
        clErrorLog(kEventReadyListFailed, POSERR_SYS_MEMORY_ALLOCATION, static_cast<uint32_t>(rc), kModule,
                   this, sizeof(ADAPTER));
    }
}

void ADAPTER::StopRunning() {
    running = 0;
}

int ADAPTER::Term() {
    return POS_SUCCESS;
}

int ADAPTER::ValidatePort(int port) {
    // With portCount still -1, no port matches and every call returns kStatusInvalidPort.
    for (int i = 0; i < portCount && i < static_cast<int>(sizeof portList); ++i) {
        if (portList[i] == port) return POS_SUCCESS;
    }
    return kStatusInvalidPort;
}

void ADAPTER::AddUndockedAddress(uint8_t address) {
    // An eleventh and any later address is dropped without notice.
    if (undockedCount < kMaxUndockedAddresses) undockedAddresses[undockedCount++] = address;
}

void ADAPTER::SetDocked() {
    docked = 1;
}

int ADAPTER::SetUndocked() {
    undockedCount = 0;
    docked = 0;
    return POS_SUCCESS;
}

uint16_t ADAPTER::IsDocked() {
    return docked;
}
