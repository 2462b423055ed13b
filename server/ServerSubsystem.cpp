#include "server/ServerSubsystem.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/channel/chChannel.h"
#include "core/log/Trace.h"
#include "core/log/clOptions.h"
#include "core/objects/DcsSlotTable.h"
#include "core/os/ObjectLock.h"
#include "core/requests/PosStatus.h"
#include "core/usbslot/HIDAM.h"
#include "platform/base/Handle.h"
#include "server/ServerOutput.h"
#include "server/ServerTexts.h"

namespace {

constexpr uint16_t kTraceToWindow = 0x0001;
constexpr uint16_t kTraceToFile = 0x0002;

// A guarded call still running when the stop wants to delete is a thread stuck inside the library;
// the stop then leaves the objects alone rather than hang. Real time, since it must hold even while a
// test has stopped the clock.
constexpr auto kDeletionWait = std::chrono::seconds(3);

void SetOptions(uint16_t& options, uint16_t bits) {
    std::atomic_ref<uint16_t>(options).fetch_or(bits, std::memory_order_relaxed);
}

// A stop terminates each slot, slot 0 first, before the subsystem object deletes it: its sniffer, its
// devices and its adapter go the way each kind of slot takes them down, so that only a slot a fault left
// with devices or an adapter logs its destruction. While clients are still initialised (they are kept
// until the process ends), their virtual devices hold the slots' devices: then the slots are not torn
// down at all and stay, with their devices, until the process ends, as the clients do. Whether any slot
// was kept.
bool TermSlots(COMD& comd, bool clientsKept) {
    static std::vector<SLOT*>& kept = *new std::vector<SLOT*>();
    const size_t before = kept.size();
    for (auto& slot : comd.slots) {
        if (!slot) continue;
        if (!clientsKept) slot->Term();
        if (clientsKept || slot->pdevs.count() != 0) kept.push_back(slot.release());
    }
    return kept.size() != before;
}

}  // namespace

ServerSubsystem::ServerSubsystem(int platformCode) : slotThreads_(*this, platformCode) {}

ServerSubsystem::~ServerSubsystem() {
    if (started_.load()) StopSubsystem();
    // A subsystem whose Message step failed still published its COMD.
    if (comd_ && pcomd == comd_.get()) {
        comd_->Term();
        pcomd = nullptr;
    }
}

int ServerSubsystem::StartSubsystem(const StartOptions& options) {
    if (started_.load()) return POS_SUCCESS;

    try {
        comd_ = std::make_unique<COMD>();
        pcomd = comd_.get();
        comd_->SetHomeDirectory(options.homeDirectory.c_str());
        comd_->versionRecord = options.version;
        if (options.debug) SetOptions(comd_->traceOptions, kTraceToWindow);
        if (options.trace) {
            SetOptions(comd_->traceOptions, kTraceToFile);
            clTraceInit();
        }
        comd_->Init();  // a subsystem without its mutex still serves; Init logged why
    } catch (...) {
        PrintExceptionBox(kSubsystemBoxWidth, kBoxComdInit);
    }

    try {
        auto message = std::make_unique<Message>();
        if (message->Init(kHandlesPerClient) != POS_SUCCESS) return POSERR_SYS_INTERNAL_ERROR;
        message_ = std::move(message);
    } catch (...) {
        PrintExceptionBox(kSubsystemBoxWidth, kBoxMessageInit);
        return POSERR_SYS_INTERNAL_ERROR;
    }
    started_.store(true);

    try {
        plat::Handle channel = plat::kNullHandle;
        // Without the driver the server serves requests, with no adapter and no slot threads.
        if (chDevOpen(kDcsMainChannel, channel) != 0) return POS_SUCCESS;
        mainChannel_ = channel;
        channelOpen_ = true;
        slotThreads_.StartSlotThreads(mainChannel_, options.window);
    } catch (...) {
        PrintExceptionBox(kDriverBoxWidth, kBoxDriver);
        return POSERR_SYS_INTERNAL_ERROR;
    }
    return POS_SUCCESS;
}

int ServerSubsystem::StopSubsystem() {
    if (!started_.load()) return POS_SUCCESS;
    slotThreads_.SetStopFlag();
    if (channelOpen_) {
        slotThreads_.StopSlotThreads();
        chDevClose(mainChannel_);
        mainChannel_ = plat::kNullHandle;
        channelOpen_ = false;
    }
    clTraceTerm();

    // From here every guarded call does nothing; the deletion waits for those still inside.
    started_.store(false);
    if (!LockForDeletion()) return POSERR_SYS_INTERNAL_ERROR;
    std::unique_lock exclusive(guard_, std::adopt_lock);
    int result = POS_SUCCESS;
    try {
        if (!message_) {
            result = POSERR_SYS_INTERNAL_ERROR;
        } else {
            message_.reset();
        }
    } catch (...) {
        PrintExceptionBox(kSubsystemBoxWidth, kBoxMessageTerm);
        result = POSERR_SYS_INTERNAL_ERROR;
    }
    try {
        if (!comd_) {
            result = POSERR_SYS_INTERNAL_ERROR;
        } else {
            bool clientsKept = false;
            {
                ObjectLock<COMD> lock(*comd_);
                clientsKept = !lock.held() || comd_->processList.count() != 0;
            }
            comd_->KeepClientsUntilExit();
            // A slot thread the stop gave up on may still be in its slot: its slots are left whole.
            if (!slotThreads_.AnyRunning()) slotsKept_ = TermSlots(*comd_, clientsKept);
            comd_->Term();
            comd_.reset();
            pcomd = nullptr;
        }
    } catch (...) {
        PrintExceptionBox(kSubsystemBoxWidth, kBoxComdTerm);
        result = POSERR_SYS_INTERNAL_ERROR;
    }
    return result;
}

bool ServerSubsystem::LockForDeletion() {
    const auto deadline = std::chrono::steady_clock::now() + kDeletionWait;
    while (!guard_.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ServerSubsystem::ServiceInterrupt(int slot, int arg) {
    std::shared_lock shared(guard_);
    if (!started_.load() || !message_) return POS_SUCCESS;
    try {
        return message_->ServiceInterrupt(slot, arg);
    } catch (...) {
        PrintExceptionBox(kGuardedBoxWidth, kBoxSlotInterrupt);
        return POSERR_SYS_INTERNAL_ERROR;
    }
}

void ServerSubsystem::StopAdapter(int slot) {
    std::shared_lock shared(guard_);
    if (!message_) return;
    try {
        message_->StopAdapter(slot);
    } catch (...) {
        PrintExceptionBox(kGuardedBoxWidth, kBoxAdapterStop);
    }
}

void ServerSubsystem::RegisterHidDevices(plat::Hwnd window) {
    // HID arrivals reach the window as WM_DEVICECHANGE, which wakes the USB slot's thread.
    std::shared_lock shared(guard_);
    if (!message_) return;
    ::RegisterHidDevices(window);
}

void ServerSubsystem::TraceText(std::string_view text) {
    std::shared_lock shared(guard_);
    if (!started_.load()) return;
    ServerTrace(text);
}

void ServerSubsystem::DisplayStatus() {
    std::shared_lock shared(guard_);
    if (!started_.load() || !message_) return;
    try {
        message_->DisplayStatus();
    } catch (...) {
        PrintExceptionBox(kGuardedBoxWidth, kBoxDisplayStatus);
    }
}

bool ServerSubsystem::WithSubsystem(const std::function<void(COMD&)>& work) {
    std::shared_lock shared(guard_);
    if (!started_.load() || !comd_) return false;
    try {
        work(*comd_);
    } catch (...) {
        PrintExceptionBox(kGuardedBoxWidth, kBoxSubsystemWork);
    }
    return true;
}

int ServerSubsystem::DispatchProcessMessage(_AppMessage& record, const PeerIdentity& peer,
                                            HANDLE clientSemaphore) {
    std::shared_lock shared(guard_);
    if (!started_.load() || !message_) {
        if (clientSemaphore != plat::kNullHandle) plat::closeHandle(clientSemaphore);
        return POSERR_SYS_INTERNAL_ERROR;
    }
    try {
        return message_->DispatchProcessMessage(record, peer, clientSemaphore);
    } catch (...) {
        PrintExceptionBox(kGuardedBoxWidth, kBoxProcessDispatch);
        return POSERR_SYS_INTERNAL_ERROR;
    }
}

bool ServerSubsystem::EndClient(const PeerIdentity& peer) {
    std::shared_lock shared(guard_);
    if (!started_.load() || !message_ || !comd_) return false;
    try {
        // Only a client that still has a Process: a terminate without one would be logged as a fault.
        Process* process = nullptr;
        {
            ObjectLock<COMD> lock(*comd_);
            if (!lock.held()) return false;
            comd_->FindProcess(static_cast<uint32_t>(peer.pid), process);
        }
        if (process == nullptr) return false;

        auto record = std::make_unique<_AppMessage>();
        std::memset(record.get(), 0, sizeof *record);
        record->pid = static_cast<uint32_t>(peer.pid);
        record->msgType = REQ_POSTERM;
        message_->DispatchProcessMessage(*record, peer);
        return true;
    } catch (...) {
        PrintExceptionBox(kGuardedBoxWidth, kBoxProcessDispatch);
        return false;
    }
}
