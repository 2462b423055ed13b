/*
 * Runs one service thread for each slot that the driver's slot table reports as planar, serial
 * adapter or USB, and stops them. StartSlotThreads queries the table, makes a fresh Shared block
 * and a row per thread, and gives each thread lambda its own shared_ptr copies of both, so the
 * thread outlives the stopper's wait without dangling. A thread reaches the subsystem only through
 * the SlotService. SignalSlot and the stopper post a row's event under its eventLock, the same
 * lock under which the thread creates and destroys that event. StopSlotThreads asks and wakes each
 * thread, polls exit codes in rounds, and then waits a bounded time.
 */
#include "server/SlotThreads.h"

#include "core/channel/chChannel.h"
#include "core/channel/chServices.h"
#include "core/log/DebugPrint.h"
#include "core/objects/COMD.h"
#include "core/objects/DcsSlotTable.h"
#include "core/os/caFunctions.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"
#include "platform/base/Clock.h"
#include "platform/device/Device.h"
#include "platform/sync/Sync.h"
#include "server/ServerOutput.h"
#include "server/ServerTexts.h"

// What every thread of one start shares. A thread holds it (and its row) itself, so that a thread the
// stopper gave up on never reaches freed memory.
struct SlotThreads::Shared {
    // Read by every thread of one start on each loop and set only by SetStopFlag. A new start gets
    // a new block, so this flag never clears an older thread's stop.
    std::atomic<bool> stop{false};
    SlotService* service = nullptr;
    plat::Hwnd window = 0;
    int platformCode = 0;
};

namespace {

constexpr char kOverlappedChannel[] = "\\\\.\\KIVDCS#";
constexpr int kRequestWaitInterrupt = 14;
constexpr int kChannelPending = 252;
constexpr int kIoPending = 997;
constexpr int kServiceQuiet = 0;
constexpr int kServiceInterrupt = 1;

constexpr uint32_t kWaitMs = 100;
constexpr uint32_t kGenericRetryMs = 250;
constexpr uint32_t kAdapterRetryMs = 100;
// An adapter told to stop answers 9 once it has.
constexpr int kAdapterStopped = 9;
// With 10 ms pauses between calls and none after the last, 151 calls give at most 150 pauses,
// which is 1.5 s of pausing plus the time the calls take.
constexpr int kAdapterStopCalls = 151;
constexpr uint32_t kAdapterStopPauseMs = 10;

// Keeps the loops over kSlotCount inside the driver answer's slotType, adapterId and status
// arrays.
static_assert(SlotThreads::kSlotCount == kDcsSlotCount);

// Creates the slot's event (manual reset) and publishes it in the row; 0 when it cannot be made. The event
// ("KIVCTRL_SLOT_<n>" by its old name) has no name here: only this process signals it, and a name in the
// shared namespace would let any local user make an object under it first and keep the slot unserved.
plat::Handle CreateSlotEvent(SlotThreadRow& row) {
    plat::Handle event = plat::kNullHandle;
    // A nonzero result is a failure. The handle is published only after it exists, so a post never
    // sees a half-made event.
    if (caEventSemCreate(nullptr, &event) != 0) return plat::kNullHandle;
    std::lock_guard guard(row.eventLock);
    row.slotEvent = event;
    return event;
}

void DestroySlotEvent(SlotThreadRow& row) {
    // Under the lock, a post from SignalSlot or the stopper either finishes before the destruction
    // or finds kNullHandle.
    std::lock_guard guard(row.eventLock);
    if (row.slotEvent != plat::kNullHandle) caEventSemDestroy(row.slotEvent);
    row.slotEvent = plat::kNullHandle;
}

void PostSlotEvent(SlotThreadRow& row) {
    // Does nothing before the thread has made its event or after it has destroyed it.
    std::lock_guard guard(row.eventLock);
    if (row.slotEvent != plat::kNullHandle) caEventSemPost(row.slotEvent);
}

}  // namespace

SlotThreads::SlotThreads(SlotService& service, int platformCode)
    : service_(service), platformCode_(platformCode) {}

SlotThreads::~SlotThreads() {
    // Only handles are closed. A thread still running keeps its row and the Shared block alive
    // through its own copies.
    for (auto& row : rows_) {
        if (row && row->threadHandle != plat::kNullHandle) plat::closeHandle(row->threadHandle);
    }
}

SlotThreads::SlotTable SlotThreads::QuerySlotTable(plat::Handle mainChannel) const {
    SlotTable table{};
    DcsSlotTable answer{};
    // When the request fails, every entry stays zero (type 0). Only the overrides below can then
    // give a slot a thread.
    const bool answered =
        chDevIoctl(mainChannel, kDcsSlotTableRequest, &answer, static_cast<int>(sizeof answer), 0) == 0;
    if (answered) {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            table[slot] = {static_cast<uint16_t>(answer.slotType[slot]),
                           static_cast<uint16_t>(answer.adapterId[slot])};
        }
    }
    // On kPlatformWin32s the USB host check is never made.
    const bool usb = platformCode_ != kPlatformWin32s && IsUsbHostPresent(platformCode_);
    ServerTrace(usb ? kTraceUsbPresent : kTraceNoUsb);
    const SlotTableEntry usbSlot{COMD::kSlotTypeUsb, COMD::kUsbSlotKey};
    const SlotTableEntry planarSlot{COMD::kSlotTypePlanar, COMD::kPlanarSlotKey};
    // The overrides come after the driver's answer and replace whatever it reported for those two
    // slots.
    if (usb) table[COMD::kUsbSlot] = usbSlot;
    if (platformCode_ == kPlatformWindowsNT) table[COMD::kPlanarSlot] = planarSlot;

    if (answered) {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            // With an answer, all rows are printed with the driver's status. Without one, only the
            // overridden slots are printed.
            dprintf(kSlotRowFormat, slot, table[slot].adapterId, table[slot].slotType, answer.status[slot]);
        }
    } else {
        if (usb) dprintf(kSlotOverrideFormat, COMD::kUsbSlot, usbSlot.adapterId, usbSlot.slotType);
        if (platformCode_ == kPlatformWindowsNT)
            dprintf(kSlotOverrideFormat, COMD::kPlanarSlot, planarSlot.adapterId, planarSlot.slotType);
    }
    return table;
}

void SlotThreads::StartSlotThreads(plat::Handle mainChannel, plat::Hwnd window) {
    // Every start has state of its own: a thread left running by an earlier stop keeps its stop flag.
    shared_ = std::make_shared<Shared>();
    shared_->service = &service_;
    shared_->window = window;
    shared_->platformCode = platformCode_;

    const SlotTable table = QuerySlotTable(mainChannel);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const uint16_t type = table[slot].slotType;
        // Slots of any other type, including type 0, get no thread and keep their earlier row.
        if (type != COMD::kSlotTypePlanar && type != COMD::kSlotTypeSerialAdapter &&
            type != COMD::kSlotTypeUsb)
            continue;
        auto row = std::make_shared<SlotThreadRow>();
        row->slotNumber = slot;
        row->slotType = type;
        row->adapterId = table[slot].adapterId;
        // The lambda captures the shared_ptrs by value, so the block and row live as long as the
        // thread does.
        auto body = [shared = shared_, row, type]() -> uint32_t {
            if (type == COMD::kSlotTypeSerialAdapter) {
                RunAdapter(*shared, *row);
            } else {
                RunGeneric(*shared, *row, type == COMD::kSlotTypeUsb);
            }
            return 0;
        };
        plat::Handle thread = plat::kNullHandle;
        uint32_t threadId = 0;
        // The thread is resumed only once its handle and id are in the row and the row is in
        // rows_, so SignalSlot and the stopper can reach it. On failure the new row is dropped.
        if (plat::createThread(std::move(body), /*suspended=*/true, thread, &threadId) != 0) continue;
        row->threadHandle = thread;
        row->threadId = threadId;
        rows_[slot] = row;
        plat::resumeThread(thread);
    }
}

void SlotThreads::SetStopFlag() {
    if (shared_) shared_->stop.store(true);
}

SlotThreads::StopOutcome SlotThreads::StopSlotThreads() {
    StopOutcome outcome;
    // Example for a thread that ends promptly: round 1 sets stopRequest, posts its event and
    // counts it busy, then sleeps 20 ms. Round 2 reads an exit code other than STILL_ACTIVE,
    // closes the handle and marks the row exited. At most 19 rounds with 18 sleeps take 360 ms of
    // sleeping.
    while (outcome.rounds < kStopRounds) {
        ++outcome.rounds;
        int busy = 0;
        for (auto& row : rows_) {
            // Rows with adapterId 0 are not asked or polled here. They still get the bounded wait
            // below.
            if (!row || row->adapterId == 0 || row->threadHandle == plat::kNullHandle || row->exited.load())
                continue;
            if (row->stopRequest.load() == 0) {
                row->stopRequest.store(1);
                PostSlotEvent(*row);
                ++busy;
                continue;
            }
            uint32_t exitCode = plat::STILL_ACTIVE;
            // A zero result means the exit code was read. A failed read counts as busy.
            if (plat::getExitCodeThread(row->threadHandle, exitCode) == 0 && exitCode != plat::STILL_ACTIVE) {
                plat::closeHandle(row->threadHandle);
                row->threadHandle = plat::kNullHandle;
                row->threadId = 0;
                row->stopRequest.store(0);
                row->exited.store(1);
            } else {
                ++busy;
            }
        }
        // The last round breaks without sleeping.
        if (busy == 0 || outcome.rounds == kStopRounds) break;
        chSleep(kStopRoundMs);
    }

    // A thread that marked itself exited may still be on its way out, and one that has not is given a
    // bounded time more; shutdown never hangs on a thread.
    const uint64_t deadline = plat::deadlineAfter(kJoinBoundMs);
    for (auto& row : rows_) {
        if (!row || row->threadHandle == plat::kNullHandle) continue;
        // One deadline serves all rows, so the whole wait is bounded by kJoinBoundMs. Once it has
        // passed, left is 0 and each remaining thread is only polled.
        const uint32_t left = static_cast<uint32_t>(plat::msUntil(deadline));
        if (plat::waitForSingleObject(row->threadHandle, left) == plat::WAIT_OBJECT_0) {
            plat::closeHandle(row->threadHandle);
            row->threadHandle = plat::kNullHandle;
            row->threadId = 0;
        } else {
            ++outcome.stillRunning;
        }
    }
    return outcome;
}

bool SlotThreads::SignalSlot(int slot) {
    // Returns false for an out-of-range slot or a slot without a row. Otherwise returns whether
    // the post succeeded while the event existed.
    if (slot < 0 || slot >= kSlotCount || !rows_[slot]) return false;
    SlotThreadRow& row = *rows_[slot];
    std::lock_guard guard(row.eventLock);
    return row.slotEvent != plat::kNullHandle && caEventSemPost(row.slotEvent) == 0;
}

bool SlotThreads::AnyRunning() const {
    for (const auto& row : rows_) {
        if (!row || row->threadHandle == plat::kNullHandle) continue;
        uint32_t exitCode = plat::STILL_ACTIVE;
        // A failed exit code read counts as running.
        if (plat::getExitCodeThread(row->threadHandle, exitCode) != 0 || exitCode == plat::STILL_ACTIVE)
            return true;
    }
    return false;
}

const SlotThreadRow* SlotThreads::Row(int slot) const {
    return slot >= 0 && slot < kSlotCount ? rows_[slot].get() : nullptr;
}

void SlotThreads::RunGeneric(Shared& shared, SlotThreadRow& row, bool usb) {
    const int slot = row.slotNumber;
    // Either the start-wide stop flag or this row's own request ends the loop.
    auto stopping = [&] { return shared.stop.load() || row.stopRequest.load() != 0; };
    const plat::Handle event = CreateSlotEvent(row);
    if (event == plat::kNullHandle) {
        // Without an event the slot is never serviced, and the thread marks itself exited at once.
        row.exited.store(1);
        return;
    }
    // The first round services the slot at once.
    caEventSemPost(event);
    // The platform layer stands as Windows 2000, where HID arrivals are registered.
    bool hidRegistered = shared.platformCode != kPlatformWindowsNT;
    while (!stopping()) {
        const int waited = caEventSemWait(event, kWaitMs);
        // Checked again after the wait, so a stopper's post produces no last service call.
        if (stopping()) break;
        if (waited == POS_SUCCESS) {
            if (usb) {
                // The USB slot resets before servicing, so a SignalSlot post during the service
                // leaves the event set and wakes the next wait. The planar slot resets after its
                // service.
                caEventSemReset(event);
                shared.service->ServiceInterrupt(slot, kServiceInterrupt);
                shared.service->TraceText(kTraceUsbInterrupt);
                if (!hidRegistered) {
                    hidRegistered = true;
                    shared.service->RegisterHidDevices(shared.window);
                }
            } else {
                shared.service->ServiceInterrupt(slot, kServiceInterrupt);
                caEventSemReset(event);
            }
        } else if (waited == POSERR_SYS_TIMEOUT) {
            // A 100 ms timeout gives a quiet service with argument 0.
            shared.service->ServiceInterrupt(slot, kServiceQuiet);
        } else {
            // Any other wait result pauses 250 ms before the next wait.
            chSleep(kGenericRetryMs);
        }
    }
    // The event goes before exited is set, so exited stays the thread's last act.
    DestroySlotEvent(row);
    row.exited.store(1);
}

void SlotThreads::RunAdapter(Shared& shared, SlotThreadRow& row) {
    const int slot = row.slotNumber;
    auto stopping = [&] { return shared.stop.load() || row.stopRequest.load() != 0; };
    plat::Handle channel = plat::kNullHandle;
    // If the channel or the event cannot be made, the thread goes straight to stopping its
    // adapter.
    if (chDevOpen(kOverlappedChannel, channel) == 0) {
        if (const plat::Handle event = CreateSlotEvent(row); event != plat::kNullHandle) {
            plat::Overlapped overlapped;
            overlapped.event = event;
            // The registered block's token travels in the wait request, and the block's event is
            // the slot event.
            const uint32_t token = chRegisterOverlapped(&overlapped);
            // The wait request {slot, token of the block}; the layer writes the device's handle into
            // the first word, for collecting the result.
            uint32_t request[2] = {};
            auto collect = [&] {
                uint32_t bytes = 0;
                // Reads the completed request's result without waiting (last argument false), on
                // the handle the layer wrote into request[0].
                plat::getOverlappedResult(request[0], overlapped, bytes, false);
            };
            bool pending = false;
            while (!stopping()) {
                int arg = kServiceInterrupt;
                if (!pending) {
                    request[0] = static_cast<uint32_t>(slot);
                    request[1] = token;
                    // A new wait request is sent only when none is pending. A pending answer moves
                    // on to the wait, 0 means it completed at once and is collected and serviced
                    // with argument 1, and anything else pauses 100 ms and resends.
                    const int sent = chDevIoctl(channel, kRequestWaitInterrupt, request,
                                                static_cast<int>(sizeof request), 0);
                    if (sent == kChannelPending || sent == kIoPending) {
                        pending = true;
                    } else if (sent == 0) {
                        collect();
                    } else {
                        chSleep(kAdapterRetryMs);
                        continue;
                    }
                }
                if (pending) {
                    const int waited = caEventSemWait(event, kWaitMs);
                    // On completion the result is collected and the event reset. Clearing pending
                    // makes the next loop send a fresh request.
                    if (waited == POS_SUCCESS) {
                        collect();
                        caEventSemReset(event);
                        pending = false;
                    } else if (waited == POSERR_SYS_TIMEOUT ||
                               waited == static_cast<int>(plat::ERROR_SEM_TIMEOUT)) {
                        // On a timeout of either kind the request stays pending and is not resent.
                        // The slot gets a quiet service.
                        arg = kServiceQuiet;
                    } else {
                        chSleep(kAdapterRetryMs);
                        continue;
                    }
                }
                if (stopping()) break;
                shared.service->ServiceInterrupt(slot, arg);
            }
            // Closing the channel ends a pending wait; nothing is written into the block afterwards.
            chDevClose(channel);
            channel = plat::kNullHandle;
            chUnregisterOverlapped(token);
            DestroySlotEvent(row);
        }
        // Reached with the channel still open only when the event could not be made.
        if (channel != plat::kNullHandle) chDevClose(channel);
    }

    // Runs whether or not the channel ever opened. The adapter is serviced with argument 1 until
    // it answers kAdapterStopped or the calls run out.
    shared.service->StopAdapter(slot);
    for (int call = 0; call < kAdapterStopCalls; ++call) {
        if (shared.service->ServiceInterrupt(slot, kServiceInterrupt) == kAdapterStopped) break;
        if (call + 1 < kAdapterStopCalls) chSleep(kAdapterStopPauseMs);
    }
    // Set only after up to 1.5 s of stop calls, which can outlast the stopper's 360 ms of rounds.
    // The bounded join then covers the thread.
    row.exited.store(1);
}
