/*
 * A planar adapter that has no driver: opening, closing, buffers and frames all succeed without
 * doing anything. The static ObjectSupport registers its factory under kClassId. Each Run starts
 * it once by telling the slot's last PDEV TELL_PLANAR_START. It then has every PDEV in the slot's
 * list process output under the slot lock and that PDEV's device lock. After a pass in which the
 * list changed, it deletes ready PDEVs.
 */
#include "core/planar/PlanarAdapter.h"

#include <new>
#include <optional>

#include "core/channel/chServices.h"
#include "core/log/ErrorLog.h"
#include "core/objects/DeviceLock.h"
#include "core/objects/PDEV.h"
#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"

namespace {

constexpr char kModule[] = "PlanarAdapter.cpp, syscode, Vesk core library";

constexpr uint32_t kEventListChangedDuringPass = 1401;

bool usable(const PDEV* pdev) {
    // A PDEV pointer counts as usable only when a PDEV-sized region at it checks out as writable.
    return chCheckBuffer(pdev, sizeof(PDEV), chAccessWrite) == 0;
}

ADAPTER* makePlanarAdapter(int slot, unsigned short adapterKey) {
    return new (std::nothrow) PlanarAdapter(slot, adapterKey);
}

const ObjectSupport registerPlanarAdapter(PlanarAdapter::kClassId, &makePlanarAdapter);

}  // namespace

PlanarAdapter::PlanarAdapter(int slot, unsigned short key)
    : ADAPTER(slot, static_cast<short>(key), "PLANAR") {
    portCount = 1;
    // The adapter has a single port, and every port entry starts at 0.
    for (uint8_t& port : portList) port = 0;
}

PlanarAdapter::~PlanarAdapter() = default;

int PlanarAdapter::CloseDD() {
    return POS_SUCCESS;
}

int PlanarAdapter::OpenDD() {
    return POS_SUCCESS;
}

int PlanarAdapter::RequestBuffer() {
    return POS_SUCCESS;
}

int PlanarAdapter::SendFrame(const unsigned char* /*frame*/, int /*length*/) {
    return POS_SUCCESS;
}

int PlanarAdapter::Run(int /*slot*/, int /*arg*/) {
    // StartPlanar's status is answered only on the run that starts the adapter, yet servicing runs
    // every time, whether or not the start succeeded.
    const int result = started ? POS_SUCCESS : StartPlanar();
    ServicePdevs();
    return result;
}

int PlanarAdapter::StartPlanar() {
    SLOT* slot = Slot();
    if (slot == nullptr || slotPdevs == nullptr) {
        // With no slot or PDEV list there is nothing to start, but the adapter is marked started
        // so later runs skip this.
        started = 1;
        return POS_SUCCESS;
    }
    // The slot before the device, as everywhere: the sniffer creates PDEVs through the slot.
    SlotLock lock(*slot);
    // A slot lock that cannot be had leaves started at 0, so the next Run tries the start again.
    if (!lock.held()) return lock.status();
    started = 1;
    int result = POS_SUCCESS;
    // The sniffer, which AddPdev keeps last.
    if (slotPdevs->end() == 0) {
        auto* sniffer = static_cast<PDEV*>(slotPdevs->get());
        if (usable(sniffer)) {
            DeviceLock held(*sniffer);
            result = held.held() ? sniffer->TellPhys(nullptr, TELL_PLANAR_START, nullptr, 0) : held.status();
        }
    }
    // Clearing the flag here means ServicePdevs starts no deletion pass for changes made before
    // the start.
    pdevListChanged = 0;
    return result;
}

void PlanarAdapter::ServicePdevs() {
    SLOT* slot = Slot();
    if (slot != nullptr && slotPdevs != nullptr) {
        SlotLock lock(*slot);
        if (!lock.held()) return;
        // The count is taken before the walk and compared after each PDEV to notice insertions or
        // removals.
        const int32_t count = slotPdevs->count();
        for (int at = slotPdevs->start(); at == 0; at = slotPdevs->fwd()) {
            auto* pdev = static_cast<PDEV*>(slotPdevs->get());
            if (usable(pdev)) {
                DeviceLock held(*pdev);
                // A PDEV whose device lock cannot be had is skipped on this pass.
                if (held.held()) pdev->ProcessOutput(0);
            }
            // A PDEV that left (or came) meanwhile leaves no safe place to step on from: stop here.
            if (pdevListChanged != 0 || slotPdevs->count() != count || !FindAgain(pdev)) {
                clErrorLog(kEventListChangedDuringPass, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this,
                           sizeof(ADAPTER));
                break;
            }
        }
    }
    if (pdevListChanged != 0) {
        // The deletion runs after the slot lock's scope has ended, and it runs even when the slot
        // lock could not be had.
        DeleteAnyReadyPdevs();
        pdevListChanged = 0;
    }
}

bool PlanarAdapter::FindAgain(const PDEV* pdev) {
    // If nothing moved the cursor, the walk can step on from the same place without searching.
    if (slotPdevs->get() == pdev) return true;
    // The list has one cursor: a device that looked something up in it (FindPdev) moved it.
    for (int at = slotPdevs->start(); at == 0; at = slotPdevs->fwd()) {
        if (slotPdevs->get() == pdev) return true;
    }
    // The PDEV is no longer in the list; the caller stops the walk, and the cursor is left
    // wherever the search ended.
    return false;
}
