// The subsystem object's list of client processes, and the delivery of client messages to their queues
// and windows. Lock order: the slots' mutexes before the subsystem mutex, never the other way round.
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/log/ErrorLog.h"
#include "core/log/Trace.h"
#include "core/log/TraceIdNames.h"
#include "core/objects/COMD.h"
#include "core/os/ObjectLock.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/MsgQueueInfo.h"
#include "core/requests/POSQ.h"
#include "core/requests/PackShortParams.h"
#include "core/requests/Process.h"
#include "core/requests/RequestEvents.h"
#include "core/requests/RequestStatus.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "platform/ui/Ui.h"

namespace {

constexpr char kModule[] = "COMDProcessList.cpp, syscode, Vesk core library";
constexpr uint32_t kTraceEventMessage = 8;
constexpr int kSlotCount = 9;

// The slot objects in slot order, null where a slot is empty.
SLOT* SlotAt(COMD& comd, int slot) {
    return comd.slots[static_cast<size_t>(slot)].get();
}

// One delivery to one application's queue settings.
void DeliverClientMessage(const COMD& comd, const MsgQueueInfo& target, uint32_t msg, uint32_t mp1,
                          uint32_t mp2) {
    const uint32_t words[3] = {msg, mp1, mp2};
    clTrace(TRACE_COMPONENT_SYSTEM, kTraceEventMessage, words, sizeof words);
    if (target.useQueue) {
        if (target.queue == nullptr) return;
        int count = 0;
        const int status = target.queue->Post(words, count);
        // A full queue has logged its overflow itself; 321 is the queue's own.
        if (status != POS_SUCCESS && status != kStatusQueueFull && status != POSERR_SYS_INTERNAL_ERROR) {
            clErrorLog(kEventDeliveryFailed, static_cast<uint32_t>(status), 0, kModule, &comd, sizeof comd,
                       words, sizeof words);
        }
        return;
    }
    WindowParams params{mp1, mp2};
    if (comd.platformCode == kPlatformWin32s || target.appType == kAppType16BitParams) {
        params = PackShortParams(msg, mp1, mp2);
    }
    // Only while the window is still the application's: once its process has ended, another may hold
    // the same handle (it takes the ended one's place in the directory of windows), even under the same
    // process id, which the system gives again: the process must be the one that started then. Checked
    // on the very lookup the post goes by, so that no other process can take the handle in between.
    // lParam was a signed 32-bit value on the system's platform; the post's result is not looked at.
    plat::postMessageToProcess(target.window, target.windowOwner, target.windowOwnerStart, msg, params.wParam,
                               static_cast<int32_t>(params.lParam));
}

// Positions the list's cursor on the first Process of the pid; null when there is none.
Process* Find(DList& list, uint32_t pid) {
    for (int at = list.start(); at == 0; at = list.fwd()) {
        auto* process = static_cast<Process*>(list.get());
        if (process != nullptr && process->ClientPid() == pid) return process;
    }
    return nullptr;
}

}  // namespace

int COMD::Lock() {
    if (platformCode == kPlatformWin32s) return POS_SUCCESS;
    const int status = subsystemMutex.Request(15);
    if (status != POS_SUCCESS)
        clErrorLog(kEventComdLock, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(status), kModule, this,
                   sizeof *this);
    return status;
}

int COMD::Unlock() {
    if (platformCode == kPlatformWin32s) return POS_SUCCESS;
    const int status = subsystemMutex.Release();
    if (status != POS_SUCCESS)
        clErrorLog(kEventComdUnlock, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(status), kModule, this,
                   sizeof *this);
    return status;
}

int COMD::FindProcess(uint32_t pid, Process*& process) {
    process = Find(processList, pid);
    return POS_SUCCESS;
}

int COMD::AddProcess(std::unique_ptr<Process>& owned) {
    Process* process = owned.get();
    if (process == nullptr) return POSERR_SYS_INTERNAL_ERROR;
    {
        ObjectLock<COMD> lock(*this);
        if (lock.status() != POS_SUCCESS) return lock.status();
        if (Find(processList, process->ClientPid()) != nullptr) {
            clErrorLog(kEventDuplicatePid, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof *this, process,
                       sizeof *process);
            return POSERR_SYS_INTERNAL_ERROR;
        }
    }

    // While every slot is held no device can change its state, so the new application hears of each
    // device already online before any broadcast can reach it.
    // A slot that cannot be had fails the initialise: none of those taken is left held.
    std::array<std::optional<SlotLock>, kSlotCount> held;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (SLOT* s = SlotAt(*this, slot)) {
            held[slot].emplace(*s);
            if (!held[slot]->held()) return held[slot]->status();
        }
    }
    int status = POS_SUCCESS;
    {
        ObjectLock<COMD> lock(*this);
        status = lock.status();
        if (status == POS_SUCCESS) {
            processList.end();
            status = processList.linkin(process);
            if (status == POS_SUCCESS) owned.release();  // the list holds it now
        }
    }
    if (status == POS_SUCCESS) TellQueueWhosOnline(&process->QueueInfo());
    return status;
}

int COMD::RemoveProcess(uint32_t pid, std::unique_ptr<Process>& removed) {
    removed.reset();
    ObjectLock<COMD> lock(*this);
    if (lock.status() != POS_SUCCESS) return lock.status();
    Process* found = Find(processList, pid);
    if (found == nullptr) {
        clErrorLog(kEventNoProcessToRemove, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof *this, &pid,
                   sizeof pid);
        return POSERR_SYS_INTERNAL_ERROR;
    }
    void* unlinked = processList.linkout();
    if (unlinked != found) {
        clErrorLog(kEventUnlinkedOther, 0, 0, kModule, this, sizeof *this, found, sizeof *found, unlinked,
                   unlinked != nullptr ? sizeof(Process) : 0);
    }
    removed.reset(static_cast<Process*>(unlinked));  // what left the list is the caller's now
    return POS_SUCCESS;
}

void COMD::KeepClientsUntilExit() {
    // Never freed: what the process can still reach is no leak, and nothing is freed under a thread.
    static std::vector<Process*>& kept = *new std::vector<Process*>();
    ObjectLock<COMD> lock(*this);
    while (processList.start() == 0) kept.push_back(static_cast<Process*>(processList.linkout()));
}

void COMD::PostClientMessage(MsgQueueInfo* queue, uint32_t msg, uint32_t mp1, uint32_t mp2) {
    if (queue != nullptr) {
        DeliverClientMessage(*this, *queue, msg, mp1, mp2);
        return;
    }
    ObjectLock<COMD> lock(*this);
    if (lock.status() != POS_SUCCESS) return;  // never walk the list without the mutex
    for (int at = processList.start(); at == 0; at = processList.fwd()) {
        if (auto* process = static_cast<Process*>(processList.get())) {
            DeliverClientMessage(*this, process->QueueInfo(), msg, mp1, mp2);
        }
    }
}

void COMD::NotifyDeviceReleased(const DeviceID& device, uint32_t address) {
    ObjectLock<COMD> lock(*this);
    if (lock.status() != POS_SUCCESS) return;
    for (int at = processList.start(); at == 0; at = processList.fwd()) {
        if (auto* process = static_cast<Process*>(processList.get())) {
            process->NotifyReleased(device, static_cast<uint8_t>(address));
        }
    }
}

void COMD::TellQueueWhosOnline(MsgQueueInfo* queue) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (SLOT* s = SlotAt(*this, slot)) s->TellQueueWhosOnline(queue);
    }
}
