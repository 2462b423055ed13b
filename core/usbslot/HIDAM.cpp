// The HID adapter manager's life and its state machine: the load of the HID services and the firmware
// flash on the first tick, then one step per tick (HIDAM.h). Finding the interfaces is in
// HidamInterfaces.cpp, making their devices in HidamDevices.cpp.
#include "core/usbslot/HIDAM.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/objects/PDEV.h"
#include "core/os/ObjectLock.h"
#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "core/usbslot/HidamShared.h"
#include "kivusb/USBFLASH.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"

using namespace plat;

namespace {

// Event ids passed to LogEvent when the HID services do not load, and when the flash thread cannot
// be started.
constexpr uint32_t kEventHidNotLoaded = 1918;
constexpr uint32_t kEventNoFlashThread = 1919;

// kSettleTicks is the idle countdown after a pass that found interfaces, and kEmptySettleTicks the
// countdown after a pass that found none. kMaxPendingPasses caps deviceChangeCount.
// kSwitchSettleTicks is the least number of ticks in state 6 before a switched keyboard counts as
// back.
constexpr int kSettleTicks = 30;
constexpr int kEmptySettleTicks = 600;
constexpr int kMaxPendingPasses = 6;
constexpr uint32_t kSwitchSettleTicks = 30;

// Guards both test hooks, which the test thread, Run and the flash thread read or write.
std::mutex gTestHooksLock;
std::function<void()> gFlashForTests;
bool gFailFlashThread = false;

// Factory registered under kClassId; nothrow makes an allocation failure yield null instead of
// throwing.
ADAPTER* makeHidam(int slot, unsigned short adapterKey) {
    return new (std::nothrow) HIDAM(slot, adapterKey);
}

const ObjectSupport registerHidam(HIDAM::kClassId, &makeHidam);

}  // namespace

void HIDAM::SetFlashForTests(std::function<void()> flash) {
    std::lock_guard guard(gTestHooksLock);
    gFlashForTests = std::move(flash);
}

void HIDAM::FailNextFlashThreadForTests() {
    std::lock_guard guard(gTestHooksLock);
    gFailFlashThread = true;
}

HIDAM::HIDAM(int slot, unsigned short key, const char* name) : ADAPTER(slot, static_cast<short>(key), name) {
    portCount = 3;
    portList[0] = 0x00;
    portList[1] = 0x11;
    portList[2] = 0x22;
}

// Waits for a flash thread that state 0 has not yet closed, so FlashDevices never runs on a
// destroyed manager.
HIDAM::~HIDAM() {
    tprintf(">HIDAM::~HIDAM()\n");
    if (flashThread != kNullHandle) {
        waitForSingleObject(flashThread, INFINITE);
        closeHandle(flashThread);
    }
}

int HIDAM::CloseDD() {
    tprintf(">HIDAM::CloseDD()\n");
    return POS_SUCCESS;
}

int HIDAM::OpenDD() {
    tprintf(">HIDAM::OpenDD()\n");
    return POS_SUCCESS;
}

int HIDAM::RequestBuffer() {
    tprintf(">HIDAM::RequestBuffer()\n");
    return POS_SUCCESS;
}

int HIDAM::SendFrame(const unsigned char*, int) {
    return POS_SUCCESS;
}

void HIDAM::LogEvent(uint32_t event, uint32_t major) {
    clErrorLog(event, major, 0, hidam::kModule, this, sizeof(HIDAM));
}

int HIDAM::Run(int /*slot*/, int deviceChanged) {
    int result = POS_SUCCESS;
    if (deviceChanged != 0) {
        // If the lock cannot be taken, this tick's device change is not counted.
        ObjectLock guard(lock);
        if (guard.held()) ++deviceChangeCount;
    }
    if (firstRun) {
        firstRun = 0;
        tprintf(">HIDAM::Run Create Flash Thread()\n");
        // kHidLoaded means success; codes 1 to 3 select a trace line, and any other failure code
        // prints nothing.
        result = hidLoad();
        if (result != kHidLoaded) {
            static constexpr const char* kLoadLines[] = {"", ">HIDAM::Run() Unable to Load SETUPAPI.DLL\n",
                                                         ">HIDAM::Run() Unable to Load HID.DLL\n",
                                                         ">HIDAM::Run() Unable to get Hid Proc Address\n"};
            if (result >= 1 && result <= 3) tprintf("%s", kLoadLines[result]);
            LogEvent(kEventHidNotLoaded, POSERR_SYS_INTERNAL_ERROR);
            // From now on every Run returns at the disabled_ check with POS_SUCCESS, because
            // result starts at that value.
            disabled_ = true;
            fRunState = 8;
        } else {
            tprintf(">HIDAM::Run LoadHidDlls() Success\n");
            // The swap reads and clears the one-shot failure flag under the lock, so only this
            // start is made to fail.
            bool failThread = false;
            {
                std::lock_guard guard(gTestHooksLock);
                std::swap(failThread, gFailFlashThread);
            }
            // Preset to a nonzero code so that a forced failure takes the same path as a failed
            // createThread.
            uint32_t rc = ERROR_NOT_ENOUGH_MEMORY;
            if (!failThread) {
                rc = createThread(
                    [this] {
                        FlashDevices();
                        return 1u;
                    },
                    false, flashThread, &flashThreadId);
            }
            if (rc != 0) {
                // Without the flash the devices are still served: the manager goes on as after it.
                flashThread = kNullHandle;
                LogEvent(kEventNoFlashThread, POSERR_SYS_OS_ERROR);
                flashDone = 1;
            } else {
                // The service thread blocks until the flash ends, so the next tick's state 0
                // normally finds flashDone set and the thread finished.
                waitForSingleObject(flashThread, INFINITE);
            }
        }
    }
    if (disabled_) return result;

    if (fRunState != 8) tprintf(">HIDAM::Run fRunState 0x%x()\n", fRunState);
    switch (fRunState) {
        case 0: {
            // Any nonzero return from getExitCodeThread, or a thread still active, keeps state 0
            // for another tick; the handle is closed only once the thread has exited.
            if (!flashDone) break;
            if (flashThread != kNullHandle) {
                if (getExitCodeThread(flashThread, flashExitCode) != 0 || flashExitCode == STILL_ACTIVE)
                    break;
                closeHandle(flashThread);
                flashThread = kNullHandle;
            }
            ticks = 0;
            tprintf(">HIDAM::Run Flash Thread Closed\n");
            fRunState = 1;
            break;
        }
        case 1:
            // ticks was reset to 0 in state 0, so ticks 1 to 5 stay here and the sixth tick moves
            // on.
            if (++ticks > 5) {
                ticks = 0;
                fRunState = 2;
            }
            break;
        case 2:
            // State 2 is reached only from state 1, and that only once after the flash, so the
            // administration device is made a single time.
            MakeKbdAdminPDEV();
            fRunState = 3;
            break;
        case 3:
            FindHidDevices();
            // With no interfaces, the count forced to 6 makes state 8 count down 600 ticks and
            // then run a new pass even without a device change. That pass sets 6 again while
            // nothing is found, so an empty bus is polled about every 600 ticks.
            if (hidCount == 0) {
                if (ObjectLock guard(lock); guard.held()) deviceChangeCount = kMaxPendingPasses;
                ticks = kEmptySettleTicks;
                fRunState = 8;
            } else {
                fRunState = 4;
            }
            break;
        case 4:
            FindHubDevices();
            fRunState = 5;
            break;
        case 5:
            // MakeHidPDEVs may only ask keyboards to switch and set switchPending; state 6 then
            // waits before looping.
            MakeHidPDEVs();
            TracePdevs();
            fRunState = 6;
            break;
        case 6:
            if (switchPending) {
                ++ticks;
                // Example: a change signalled at tick 10 still waits until tick 31. With no change
                // by tick 51 the wait is given up, and the count is forced to at least 1 so that
                // state 7 repeats the pass.
                const bool returned = ticks > kSwitchSettleTicks && deviceChangeCount != 0;
                // A keyboard that never comes back is not waited for without end: the pass is repeated.
                const bool givenUp = !returned && ticks > kSwitchWaitTicks;
                if (!returned && !givenUp) break;
                if (givenUp) {
                    ObjectLock guard(lock);
                    if (guard.held()) deviceChangeCount = std::max(deviceChangeCount, 1);
                }
                switchPending = 0;
                ticks = 0;
            }
            fRunState = 7;
            break;
        case 7:
            if (deviceChangeCount != 0) {
                fRunState = 3;
                // Changes signalled meanwhile bring at most six further passes.
                if (ObjectLock guard(lock); guard.held())
                    deviceChangeCount = std::min(deviceChangeCount, kMaxPendingPasses) - 1;
            } else {
                // State 8 does not count down while the count is 0; ticks holds 30 until a change
                // arrives, and the countdown then delays the pass.
                ticks = kSettleTicks;
                fRunState = 8;
            }
            break;
        case 8:
            if (deviceChangeCount == 0) break;
            if (ticks != 0) {
                --ticks;
                tprintf(">HIDAM::Run Device Settle %d\n", static_cast<int>(ticks));
            } else {
                // A fresh device change restores the switch budget, so keyboards may be asked up
                // to kMaxSwitchAttempts times again.
                switchAttempts = 0;
                switchPending = 0;
                fRunState = 3;
            }
            break;
        default:
            // An unknown state falls back to idle.
            fRunState = 8;
            break;
    }
    return result;
}

// Runs on the flash thread. The hook is copied under the lock and called after the lock is
// released, so the hook itself can take that lock without blocking.
void HIDAM::FlashDevices() {
    tprintf(">HIDAM::FlashDevices()\n");
    std::function<void()> flash;
    {
        std::lock_guard guard(gTestHooksLock);
        flash = gFlashForTests;
    }
    if (flash) {
        flash();
    } else {
        auto usbFlash = std::unique_ptr<USBFLASH>(new (std::nothrow) USBFLASH);
        if (usbFlash) usbFlash->flashAllUSBPOSDevices();
    }
    // Set even when the USBFLASH allocation fails, so state 0 always gets past the flash.
    flashDone = 1;
    tprintf(">HIDAM::FlashDevices() exit.\n");
}

void HIDAM::TracePdevs() {
    SLOT* slot = Slot();
    if (slot == nullptr || slotPdevs == nullptr) return;
    SlotLock guard(*slot);
    if (!guard.held()) return;
    // start and fwd return 0 while positioned on a device, so the loop visits each device in the
    // slot's list under the slot lock.
    for (int at = slotPdevs->start(); at == 0; at = slotPdevs->fwd()) {
        const auto* pdev = static_cast<const PDEV*>(slotPdevs->get());
        tprintf(" HIDAM::Run(): Slot = 0x%x, Port = 0x%x, Addr = 0x%x\n", pdev->deviceId.slot,
                pdev->deviceId.port, pdev->deviceId.address);
    }
}
