/*
 * Brings a serial I/O card's slot up and down. Init needs an adapter; it then starts the sniffer,
 * makes the local NVRAM PDEV and opens every PDEV, and on any failure deletes the PDEVs, the NVRAM
 * PDEV and the sniffer again. nvramCreated records whether the NVRAM PDEV was made or found.
 * CreateNvramPdev sets it and DeleteNvramPdev clears it, so each does its work once per life. Both
 * build the NVRAM's DeviceID from the slot number, the port the adapter reports and address 0x85.
 */
#include "core/sio/SioSlot.h"

#include <memory>

#include "core/channel/chServices.h"
#include "core/log/ErrorLog.h"
#include "core/objects/NvramInfoStruct.h"
#include "core/objects/PDEV.h"
#include "core/requests/PosStatus.h"
#include "core/slots/ADAPTER.h"

namespace {

constexpr char kModule[] = "SioSlot.cpp, syscode, Vesk core library";

constexpr uint32_t kEventNvramPdevInvalid = 1101;
constexpr uint32_t kEventNvramInitFailed = 1102;
constexpr uint32_t kEventNvramPresent = 1103;
constexpr uint32_t kEventNvramNotLinked = 1104;

// True only when chCheckBuffer finds the whole PDEV object writable. DeleteNvramPdev terminates
// and deletes nothing else.
bool usable(const PDEV* pdev) {
    return chCheckBuffer(pdev, sizeof(PDEV), chAccessWrite) == 0;
}

}  // namespace

SioSlot::SioSlot(short key, short number, const char* name) : SLOT(key, number, name) {}

SioSlot::~SioSlot() = default;

int SioSlot::Init() {
    SLOT::Init();  // what counts is whether an adapter came of it
    ADAPTER* made = nullptr;
    GetAdapter(made);
    // A missing adapter falls through to the cleanup with this status.
    int rc = POSERR_SYS_INTERNAL_ERROR;
    if (made != nullptr) {
        rc = StartSniffer();
        if (rc == POS_SUCCESS) {
            CreateNvramPdev();  // a card whose NVRAM fails still serves its devices
            rc = OpenAllPdevs();
            if (rc == POS_SUCCESS) return POS_SUCCESS;
        }
    }
    // Undoes the steps in the reverse order of their making. Deleting what was never made is part
    // of each step.
    DeleteAllPdevs();
    DeleteNvramPdev();
    DeleteSniffer();
    return rc;
}

int SioSlot::StartSniffer() {
    return CreateSniffer(kSnifferClass);
}

int SioSlot::Term() {
    DeleteAllPdevs();
    const int nvram = DeleteNvramPdev();
    const int sniffer = DeleteSniffer();
    // The PDEVs' deletion status is not kept. The base's failure wins, then the NVRAM PDEV's, then
    // the sniffer's.
    const int base = SLOT::Term();
    if (base != POS_SUCCESS) return base;
    return nvram != POS_SUCCESS ? nvram : sniffer;
}

int SioSlot::CreateNvramPdev() {
    if (nvramCreated) return POS_SUCCESS;
    ADAPTER* cardAdapter = nullptr;
    GetAdapter(cardAdapter);
    // Without an adapter nvramCreated stays 0, so a later call tries again.
    if (cardAdapter == nullptr) return POS_SUCCESS;
    NvramInfoStruct info{};
    info.pdevClass = kNoLocalNvram;
    cardAdapter->GetLocalNvramInfo(info);
    // The preset class survives only when the adapter reports no local NVRAM; such a card gets no
    // PDEV and 0.
    if (info.pdevClass == kNoLocalNvram) return POS_SUCCESS;

    const DeviceID id{static_cast<uint8_t>(slotNumber), info.port, kNvramAddress};
    PDEV* present = nullptr;
    const int found = FindPdev(id, present);
    // An object already at the NVRAM's DeviceID, or a failed lookup, still marks the NVRAM as
    // made, so it is not looked up again. The lookup's status is returned.
    if (present != nullptr || found != POS_SUCCESS) {
        nvramCreated = 1;
        if (present != nullptr) {
            clErrorLog(kEventNvramPresent, static_cast<uint32_t>(found), 0, kModule, this, sizeof(SioSlot),
                       present, sizeof(PDEV));
        } else {
            clErrorLog(kEventNvramPresent, static_cast<uint32_t>(found), 0, kModule, this, sizeof(SioSlot));
        }
        return found;
    }
    const LinkEvents events{kModule, sizeof(SioSlot), kEventNvramPdevInvalid, kEventNvramInitFailed,
                            kEventNvramNotLinked};
    // The three event ids are logged for an invalid PDEV, a failed Init and a failed link.
    if (const int rc = CreateAndLinkPdev(id, info.pdevClass, events); rc != POS_SUCCESS) return rc;
    nvramCreated = 1;
    return POS_SUCCESS;
}

int SioSlot::DeleteNvramPdev() {
    if (nvramCreated != 1) return POS_SUCCESS;
    ADAPTER* cardAdapter = nullptr;
    GetAdapter(cardAdapter);
    NvramInfoStruct info{};
    info.pdevClass = kNoLocalNvram;
    if (cardAdapter != nullptr) cardAdapter->GetLocalNvramInfo(info);
    // With no adapter, or no local NVRAM reported, nvramCreated stays 1.
    if (info.pdevClass == kNoLocalNvram) return POS_SUCCESS;

    PDEV* pdev = nullptr;
    const DeviceID id{static_cast<uint8_t>(slotNumber), info.port, kNvramAddress};
    // A failed lookup leaves nvramCreated set, so a later call can try again.
    if (const int rc = FindPdev(id, pdev); rc != POS_SUCCESS) return rc;
    nvramCreated = 0;
    if (pdev == nullptr) return POS_SUCCESS;
    int rc = POS_SUCCESS;
    // Only an object that passes the buffer check is terminated; the unique_ptr deletes it at the
    // end of this block.
    if (usable(pdev)) {
        rc = pdev->Term();
        ForgetPdev(pdev);  // in case its Term could not unlink it
        std::unique_ptr<PDEV> deleted(pdev);
    }
    return rc;
}
