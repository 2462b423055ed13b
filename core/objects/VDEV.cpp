/*
 * Implements the base virtual device: open attaches it to the physical device its slot holds,
 * acquire and release move ownership of that physical device together with its mutex, and the
 * system I/O controls read and write the device keywords. A successful AcquirePhysical leaves the
 * physical mutex locked and ReleasePhysical unlocks it, so the two must pair up. Link parameters
 * reach the physical device through TellPhys codes. Client messages go to the queue or window in
 * queueInfo, set by StoreProcessInformation and the queueHandle creation value. A failed acquire
 * remembers the physical device so Notify can send one release notice later.
 */
#include "core/objects/VDEV.h"

#include <cstdio>
#include <cstring>

#include "core/channel/chServices.h"
#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/OwnObjects.h"
#include "core/objects/PDEV.h"
#include "core/os/ObjectLock.h"
#include "core/requests/AppMessage.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/requests/WordHalves.h"
#include "core/resources/ResourceTables.h"
#include "core/resources/VdevKeywordTable.h"
#include "core/slots/SLOT.h"
#include "platform/process/ProcessControl.h"
#include "platform/ui/transport/ProcessIdentity.h"

namespace {

constexpr char kModule[] = "VDEV.cpp, syscode, Vesk core library";

constexpr uint32_t kEventNoPdevAtOpen = 1303;
constexpr uint32_t kEventReleaseFailed = 1304;
constexpr uint32_t kEventTellVirtReachedBase = 1305;
constexpr uint32_t kEventDestroyedHolding = 1306;
constexpr uint32_t kEventDeadOwnerReleaseFailed = 1307;

// The physical device of `id` as its slot knows it.
int FindPhysical(const DeviceID& id, PDEV*& out) {
    // Out is cleared first so every failure leaves it null; a slot index past the table or an
    // empty slot gives the invalid-slot status without asking any slot.
    out = nullptr;
    if (pcomd == nullptr || id.slot >= COMD::kSlotCount || !pcomd->slots[id.slot]) return kStatusInvalidSlot;
    return pcomd->slots[id.slot]->FindPdev(id, out);
}

const VdevKeywordRow* FindKeyword(const PosArgEntry& arg) {
    // Only named arguments match, by a linear scan where the first row with an equal name wins;
    // unknown names give null and callers skip them.
    if (!arg.named()) return nullptr;
    for (const VdevKeywordRow& row : VdevKeywordTable) {
        if (arg.name == row.name) return &row;
    }
    return nullptr;
}

}  // namespace

VDEV::VDEV(const DeviceID& id, int handleNumber, const char* name) : DEVICE(id, name), handle(handleNumber) {
    OwnObjects::Add(this, sizeof(VDEV));
}

VDEV::VDEV() : VDEV(kNoDevice, 0, "VDEV") {}

VDEV::~VDEV() {
    OwnObjects::Remove(this);
    // A device still attached or still holding the acquired flag is logged as event 1306 with a
    // dump of itself.
    if (pdev != nullptr || Acquired()) {
        clErrorLog(kEventDestroyedHolding, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(VDEV));
    }
    // Never leave the physical device owned by an object that no longer exists.
    if (pdev != nullptr && pdev->owner == this) pdev->Release(this);
}

int VDEV::Close(int& count) {
    int pdevStatus = POS_SUCCESS;
    // The physical side is closed first and forgotten even on failure, so no later close reaches
    // it again; its failure outranks the DEVICE close's status.
    if (pdev != nullptr) {
        int pdevCount = 0;
        pdevStatus = pdev->Close(this, pdevCount);
        pdev = nullptr;
    }
    const int status = DEVICE::Close(count);
    // Only the last close terminates, so a device opened twice stays initialised after one close.
    if (count == 0) Term();
    return pdevStatus != POS_SUCCESS ? pdevStatus : status;
}

int VDEV::Lock() {
    if (openCount == 0) return POS_SUCCESS;  // no mutex before the first open
    if (const int rc = DEVICE::Lock(); rc != POS_SUCCESS) return rc;
    if (Acquired() && pdev != nullptr) {
        // Locking runs device first, then physical; if the physical lock fails the device mutex is
        // released again, so the caller is never left half-locked.
        if (const int rc = pdev->Lock(); rc != POS_SUCCESS) {
            DEVICE::Unlock();
            return rc;
        }
    }
    return POS_SUCCESS;
}

int VDEV::Unlock() {
    if (openCount == 0) return POS_SUCCESS;
    const int rc = DEVICE::Unlock();
    if (Acquired() && pdev != nullptr) {
        // Both mutexes are always unlocked; the device unlock's failure is reported first, else
        // the physical one's.
        if (const int prc = pdev->Unlock(); rc == POS_SUCCESS) return prc;
    }
    return rc;
}

int VDEV::AcquirePhysical() {
    if (Acquired()) return kStatusAlreadyAcquired;
    // A device of no physical device has nothing to take: holding it is only the flag.
    if (pdev == nullptr) {
        SetFlags(kFlagAcquired);
        return POS_SUCCESS;
    }
    // The physical mutex is taken before Acquire; on success it stays locked until
    // ReleasePhysical, on failure it is released below.
    if (const int rc = pdev->Lock(); rc != POS_SUCCESS) return rc;
    const int rc = pdev->Acquire(this);
    if (rc == POS_SUCCESS) {
        SetFlags(kFlagAcquired);  // the request's Unlock releases the physical mutex taken here
        return POS_SUCCESS;
    }
    pdev->Unlock();
    return rc;
}

bool VDEV::OwnerDead(const VDEV& owner) {
    // No stored ties or an Unknown liveness count as alive, so the device is never taken on doubt.
    if (owner.clientPid == 0) return false;
    const auto pid = static_cast<pid_t>(owner.clientPid);
    const plat::ProcessLiveness liveness = plat::processLiveness(pid);
    if (liveness == plat::ProcessLiveness::Dead) return true;
    if (liveness == plat::ProcessLiveness::Unknown) return false;
    // The id runs, but it may have been given to a process started after the owner's.
    if (owner.clientStartTime == 0) return false;
    const uint64_t now = plat::ui::ProcessIdentity::startTime(owner.clientPid);
    // A start time of 0 means the lookup failed and proves nothing; only a different nonzero start
    // time shows the id was reused.
    return now != 0 && now != owner.clientStartTime;
}

int VDEV::AcquireWithProbe() {
    int rc = AcquirePhysical();
    // Only the acquired-by-other case is probed; success, already-acquired and lock failures
    // return unchanged.
    if (rc != kStatusAcquiredByOther || pdev == nullptr) return rc;
    VDEV* owner = pdev->owner;
    if (owner == nullptr || owner == this || !OwnerDead(*owner)) {
        // Remembering the device lets Notify send POSM_SYS_DEVICE_RELEASED when the live owner
        // later releases it.
        RememberPdev(pdev->deviceId);
        return kStatusAcquiredByOther;
    }
    // The owner's application ended without closing: take the device from it.
    int released = POS_SUCCESS;
    {
        ObjectLock<PDEV> lock(*pdev);
        // The release runs under the physical device's lock; if the lock cannot be taken, its
        // status is used as the release result.
        released = lock.held() ? pdev->Release(owner) : lock.status();
    }
    if (released != POS_SUCCESS) {
        clErrorLog(kEventDeadOwnerReleaseFailed, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(released),
                   kModule, this, sizeof(VDEV));
    }
    // The dead owner's flag is cleared even when the release failed, then acquisition is retried
    // once.
    owner->ClearFlags(kFlagAcquired);
    rc = AcquirePhysical();
    if (rc == kStatusAcquiredByOther) RememberPdev(pdev->deviceId);
    return rc;
}

int VDEV::TellLink(int code, uint8_t* buffer, int length) {
    // Dereferences pdev: each caller in this file checks it first.
    return pdev->TellPhys(this, code, buffer, length);
}

int VDEV::GetValues(std::span<PosArgEntry> args) {
    for (PosArgEntry& arg : args) {
        const VdevKeywordRow* row = FindKeyword(arg);
        // Fields are filled in argument order; arguments without a keyword row are left untouched.
        if (row == nullptr || arg.isText) continue;  // every keyword's value is an integer
        int32_t value = 0;
        int status = POS_SUCCESS;
        auto linkByte = [&](int code) {
            // Without a physical device the value stays 0 and the status success.
            if (pdev == nullptr) return;
            uint8_t byte = 0;
            status = TellLink(code, &byte, 1);
            value = byte;
        };
        switch (row->keyword) {
            case VdevKeyword::SlotNumber:
                value = deviceId.slot;
                break;
            case VdevKeyword::PortNumber:
                value = deviceId.port;
                break;
            case VdevKeyword::DeviceNumber:
                value = deviceId.address;
                break;
            case VdevKeyword::QueueHandle:
                // Example: with messages going to the client queue (useQueue 1) this reads 0; with
                // a window set by queueHandle it reads that window.
                value = queueInfo.useQueue != 0 ? 0 : static_cast<int32_t>(queueInfo.window);
                break;
            case VdevKeyword::AddressWaitTime:
                linkByte(TELL_GET_ADDRESS_WAIT_TIME);
                break;
            case VdevKeyword::ByteWaitTime:
                linkByte(TELL_GET_BYTE_WAIT_TIME);
                break;
            case VdevKeyword::EcLevel:
                linkByte(TELL_GET_EC_LEVEL);
                break;
            case VdevKeyword::AckWaitTime:
                if (pdev != nullptr) {
                    // The ack wait time travels as four bytes in native byte order, unlike the
                    // one-byte parameters above.
                    uint8_t word[4] = {};
                    status = TellLink(TELL_GET_ACK_WAIT_TIME, word, sizeof word);
                    std::memcpy(&value, word, sizeof value);
                }
                break;
            case VdevKeyword::CodePage:
                value = codePage;
                tprintf("Current CodePage=%d\n", codePage);
                break;
        }
        // The number is written before the status check, so a failed link read still stores what
        // was read and ends the walk with that failure.
        arg.number = value;
        if (status != POS_SUCCESS) return status;
    }
    return POS_SUCCESS;
}

int VDEV::InitializeEnvironment(std::span<const uint8_t, 32> dbcsVector, uint16_t page, uint16_t unicode,
                                uint32_t type) {
    codePage = page;
    fUnicode = unicode;
    appType = type;
    queueInfo.appType = type;
    tprintf("AppType=0x%x\n", type);
    // The font is loaded after storing the page, because a failed load may replace codePage with
    // 858.
    LoadCodePageFont(page);

    // Pairs are inclusive ranges: {0x81, 0x9F}, {0xE0, 0xFC}, then {0, 0} mark bytes 0x81-0x9F and
    // 0xE0-0xFC; the scan stops there or after 16 pairs.
    leadBytes.fill(0);
    for (size_t pair = 0; pair < kMaxLeadBytePairs; ++pair) {
        const uint8_t first = dbcsVector[2 * pair];
        const uint8_t last = dbcsVector[2 * pair + 1];
        if (first == 0 && last == 0) break;
        // An int counter, so that a range ending at 0xFF ends.
        for (int byte = first; byte <= last; ++byte) leadBytes[static_cast<size_t>(byte)] = 1;
    }
    // Rebuilt here from the table just filled, so both stay in step.
    std::memcpy(leadBytesUpper.data(), leadBytes.data() + 0x80, leadBytesUpper.size());
    // Double-byte mode depends only on the first pair: an all-zero first pair means single-byte,
    // and the result is 0.
    doubleByte = !(dbcsVector[0] == 0 && dbcsVector[1] == 0);
    return doubleByte ? 1 : 0;
}

void VDEV::LoadCodePageFont(uint16_t page) {
    // The old font is dropped first, so a failed load leaves none.
    codePageFont.reset();
    char fileName[16];
    // Example: page 437 names "cp00437.fon"; the 16-byte buffer fits five digits, enough for any
    // uint16_t page.
    std::snprintf(fileName, sizeof fileName, "cp%05d.fon", page);
    codePageFont = chLoadFontFile(fileName);
    // The fallback page is tried once, unless it was the page just tried.
    if (!codePageFont && page != kFallbackCodePage) {
        codePage = kFallbackCodePage;
        std::snprintf(fileName, sizeof fileName, "cp%05d.fon", kFallbackCodePage);
        codePageFont = chLoadFontFile(fileName);
    }
    // Even when no font loads, codePage ends as 858 with codePageFont empty.
    if (!codePageFont) codePage = kFallbackCodePage;
}

int VDEV::IOCtl(int request, std::span<PosArgEntry> args, int& out) {
    out = 0;
    switch (request) {
        case POS_SYS_ACQUIRE_DEVICE:
            return AcquireWithProbe();
        case POS_SYS_GET_VALUES:
            return args.empty() ? POS_SUCCESS : GetValues(args);
        case POS_SYS_LOCK_DEVICE:
            return LockPhysical();
        case POS_SYS_RELEASE_DEVICE: {
            const bool wasAcquired = Acquired();
            const int rc = ReleasePhysical();
            // The release is passed to the COMD only on a real change from acquired to released,
            // with the physical device's id and this device's address, which Notify matches.
            if (wasAcquired && !Acquired() && pdev != nullptr && pcomd != nullptr) {
                pcomd->NotifyDeviceReleased(pdev->deviceId, deviceId.address);
            }
            return rc;
        }
        case POS_SYS_SET_VALUES:
            return args.empty() ? POS_SUCCESS : SetValues(args);
        case POS_SYS_UNLOCK_DEVICE:
            return UnlockPhysical();
        default:
            return kStatusInvalidRequest;
    }
}

int VDEV::LockPhysical() {
    return kStatusInvalidRequest;
}

int VDEV::UnlockPhysical() {
    return kStatusInvalidRequest;
}

void VDEV::Notify(const DeviceID& device, uint8_t address) {
    // Fires only for the same address and the exact physical device a failed acquire remembered; a
    // device holding kNoDevice ignores every notice.
    if (address != deviceId.address || rememberedDevice == kNoDevice || device != rememberedDevice) return;
    rememberedDevice = kNoDevice;  // at most one notice per failed acquire
    if (pcomd != nullptr) {
        pcomd->PostClientMessage(&queueInfo, POSM_SYS_DEVICE_RELEASED, static_cast<uint32_t>(handle), 0);
    }
}

int VDEV::Open(const char* /*name*/, const char* /*resourceClass*/, std::span<PosArgEntry> args) {
    // Only the first open initialises and applies creation values; later opens still open the
    // physical device again.
    const bool first = openCount == 0;
    if (first) Init();
    int rc = DEVICE::Open();
    const bool deviceOpened = rc == POS_SUCCESS;
    // Slot 0xFF marks a device with no physical side; it opens with pdev left null.
    if (rc == POS_SUCCESS && deviceId.slot != 0xFF) {
        PDEV* found = nullptr;
        const int slotStatus = FindPhysical(deviceId, found);
        if (slotStatus != POS_SUCCESS || found == nullptr) {
            // A valid open whose slot holds no physical device is logged as event 1303 with the
            // slot's status and becomes an internal error.
            clErrorLog(kEventNoPdevAtOpen, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(slotStatus),
                       kModule, this, sizeof(VDEV));
            rc = POSERR_SYS_INTERNAL_ERROR;
        } else if ((rc = found->Open(this)) == POS_SUCCESS) {
            pdev = found;
        }
    }
    if (rc == POS_SUCCESS && first) {
        // Creation values run before ordinary ones so the message target is settled first; a
        // failure in either closes the physical device opened above.
        rc = SetValuesCreation(args);
        if (rc == POS_SUCCESS) rc = SetValues(args);
        if (rc != POS_SUCCESS && pdev != nullptr) {
            int pdevCount = 0;
            pdev->Close(this, pdevCount);
        }
    }
    // Rollback undoes only what this call did: the DEVICE open when it succeeded, and the
    // initialisation when this was the first open.
    if (rc != POS_SUCCESS) {
        pdev = nullptr;
        if (deviceOpened) {
            int count = 0;
            DEVICE::Close(count);
        }
        if (first) Term();
    }
    return rc;
}

void VDEV::PostQueueMsg(uint32_t msg, uint32_t param1, uint32_t param2) {
    if (pcomd == nullptr) return;
    // Example: param1 0x00050000 with handle 7 posts 0x00050007.
    const uint32_t mp1 = WithLowHalf(param1, static_cast<uint32_t>(handle));
    pcomd->PostClientMessage(&queueInfo, msg, mp1, param2);
}

int VDEV::Read(std::span<uint8_t> /*buffer*/, int& count) {
    count = 0;
    return kStatusNotSupported;
}

int VDEV::Write(std::span<const uint8_t> /*data*/, int& count) {
    count = 0;
    return kStatusNotSupported;
}

int VDEV::ReleasePhysical() {
    if (!Acquired()) return POSERR_SYS_NOT_ACQUIRED;
    if (pdev != nullptr) {
        if (const int rc = pdev->Release(this); rc != POS_SUCCESS) {
            // On a refused release the flag and the physical mutex stay as they were, so the
            // device remains acquired.
            clErrorLog(kEventReleaseFailed, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(rc), kModule,
                       this, sizeof(VDEV));
            return rc;
        }
    }
    ClearFlags(kFlagAcquired);
    // Unlocking after clearing the flag mirrors AcquirePhysical, which set the flag while holding
    // this mutex.
    if (pdev != nullptr) pdev->Unlock();  // the mutex AcquirePhysical kept
    return POS_SUCCESS;
}

int VDEV::SetValues(std::span<PosArgEntry> args) {
    struct Noted {
        bool given = false;
        int32_t value = 0;
    };
    // Link parameters are gathered first and applied afterwards in a fixed order (address wait,
    // byte wait, EC level, ack wait); a repeated keyword keeps its last value.
    Noted addressWait, byteWait, ecLevel, ackWait;
    for (const PosArgEntry& arg : args) {
        const VdevKeywordRow* row = FindKeyword(arg);
        if (row == nullptr || arg.isText) continue;
        switch (row->keyword) {
            case VdevKeyword::AddressWaitTime:
                addressWait = {true, arg.number};
                break;
            case VdevKeyword::ByteWaitTime:
                byteWait = {true, arg.number};
                break;
            case VdevKeyword::EcLevel:
                ecLevel = {true, arg.number};
                break;
            case VdevKeyword::AckWaitTime:
                ackWait = {true, arg.number};
                break;
            case VdevKeyword::CodePage:
                // The code page applies at once, acquired or not, and its font load may turn it
                // into 858 before the trace prints it.
                codePage = static_cast<uint16_t>(arg.number);
                LoadCodePageFont(codePage);
                tprintf("New CodePage=%d\n", codePage);
                break;
            default:
                break;  // resolved at open, or honoured only at open
        }
    }
    // Without acquisition or a physical device, given link parameters are dropped, not deferred,
    // and the call still succeeds.
    if (!Acquired() || pdev == nullptr) return POS_SUCCESS;
    auto applyByte = [&](const Noted& noted, int code) {
        if (!noted.given) return POS_SUCCESS;
        // Only the low byte is sent: a value of 300 arrives as 44.
        uint8_t byte = static_cast<uint8_t>(noted.value);
        return TellLink(code, &byte, 1);
    };
    // The first failing set ends the call; parameters already set stay applied.
    if (int rc = applyByte(addressWait, TELL_SET_ADDRESS_WAIT_TIME); rc != POS_SUCCESS) return rc;
    if (int rc = applyByte(byteWait, TELL_SET_BYTE_WAIT_TIME); rc != POS_SUCCESS) return rc;
    if (int rc = applyByte(ecLevel, TELL_SET_EC_LEVEL); rc != POS_SUCCESS) return rc;
    if (ackWait.given) {
        uint8_t word[4];
        std::memcpy(word, &ackWait.value, sizeof word);
        if (int rc = TellLink(TELL_SET_ACK_WAIT_TIME, word, sizeof word); rc != POS_SUCCESS) return rc;
    }
    return POS_SUCCESS;
}

int VDEV::SetValuesCreation(std::span<PosArgEntry> args) {
    // Changes go to a copy, so a rejected window leaves queueInfo as it was, even for earlier
    // valid arguments; otherwise the last queueHandle wins.
    MsgQueueInfo settings = queueInfo;
    for (const PosArgEntry& arg : args) {
        if (!arg.is("queueHandle") || arg.isText) continue;
        // Zero selects the client's own queue, as StoreProcessInformation stored it.
        if (arg.number == 0) {
            settings.useQueue = 1;
            settings.window = 0;
            settings.queue = clientQueue;
            continue;
        }
        // Messages go only to a window of the client's own process, never to another program's.
        const auto window = static_cast<plat::Hwnd>(arg.number);
        uint32_t windowOwner = 0;
        uint64_t started = 0;
        // The window must exist, belong to clientPid and have a readable start time, which is kept
        // to recognise a reused process id.
        if (plat::getWindowThreadProcessId(window, &windowOwner) == 0 || windowOwner != clientPid ||
            (started = plat::ui::ProcessIdentity::startTime(windowOwner)) == 0) {
            return kStatusInvalidValue;
        }
        settings.useQueue = 0;
        settings.window = window;
        settings.windowOwner = windowOwner;
        settings.windowOwnerStart = started;
    }
    queueInfo = settings;
    return POS_SUCCESS;
}

int VDEV::StoreProcessInformation(uint32_t pid, POSQ* queue, const ResourceDatabase* database) {
    clientPid = pid;
    // The start time lets OwnerDead tell this client from a later process given the same pid.
    clientStartTime = plat::ui::ProcessIdentity::startTime(pid);
    clientQueue = queue;
    clientDatabase = database;
    // Messages go to the client queue until a queueHandle names a window.
    queueInfo.useQueue = 1;
    queueInfo.queue = queue;
    queueInfo.window = 0;
    return POS_SUCCESS;
}

int VDEV::LoadResources(const char* name, const char* resourceClass, std::span<const posResources> table) {
    // Fails before StoreProcessInformation has supplied a database, or when either name is null.
    if (clientDatabase == nullptr || name == nullptr || resourceClass == nullptr)
        return POSERR_SYS_INTERNAL_ERROR;
    return LoadResourceTable(*clientDatabase, name, resourceClass, table);
}

void VDEV::DumpResources(std::span<const posResources> table) {
    FreeResourceStrings(table);
}

int VDEV::TellVirt(const PDEV* device, int code, uint8_t* data, int length) {
    // The logged length is clamped to 16 bits: a 70000-byte buffer logs 0xFFFF bytes, and null
    // data or a nonpositive length logs none.
    const auto dataLength =
        static_cast<uint16_t>(data != nullptr && length > 0 ? (length > 0xFFFF ? 0xFFFF : length) : 0);
    clErrorLog(kEventTellVirtReachedBase, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(code), kModule,
               this, sizeof(VDEV), device,
               device != nullptr ? static_cast<uint16_t>(sizeof(PDEV)) : uint16_t{0}, data, dataLength);
    return POSERR_SYS_INTERNAL_ERROR;
}
