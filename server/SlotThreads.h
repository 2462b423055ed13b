// The slot service threads: one per adapter slot of the communication driver's slot table, each
// waking on its adapter's interrupt or after 100 ms to service its slot, and their stop.
//
// Kinds by slot type: 1 the planar slot (a generic thread on its slot event), 2 a serial adapter card
// (a wait request pending on the overlapped channel to the driver), 4 the USB slot (as the generic
// thread, woken by device arrivals). A thread reaches the subsystem only through its SlotService.
//
// The stopper never waits on a thread inside its rounds; after them it waits a bounded time and leaves
// a thread that still runs to end on its own. Such a thread keeps its row and the shared state alive
// itself, and reaches the subsystem only through the service, whose calls are guarded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/base/Handle.h"
#include "platform/ui/Ui.h"
#include "server/SlotService.h"

// One row of the slot thread table.
struct SlotThreadRow {
    int slotNumber = 0;
    uint16_t slotType = 0;
    uint16_t adapterId = 0;
    std::atomic<int> stopRequest{0};  // set by the stopper
    std::atomic<int> exited{0};       // set by the thread as its last act
    uint32_t threadId = 0;            // kept by the window thread
    plat::Handle threadHandle = plat::kNullHandle;
    // The slot event "KIVCTRL_SLOT_<n>" while the thread has it; posts and its destruction never meet.
    std::mutex eventLock;
    plat::Handle slotEvent = plat::kNullHandle;
};

class SlotThreads {
  public:
    static constexpr int kSlotCount = 9;
    static constexpr int kStopRounds = 19;
    static constexpr uint32_t kStopRoundMs = 20;
    // How long the stopper waits, after its rounds, for threads still running.
    static constexpr uint32_t kJoinBoundMs = 3000;

    struct SlotTableEntry {
        uint16_t slotType = 0;
        uint16_t adapterId = 0;
        friend bool operator==(const SlotTableEntry&, const SlotTableEntry&) = default;
    };
    using SlotTable = std::array<SlotTableEntry, kSlotCount>;

    struct StopOutcome {
        int rounds = 0;        // rounds the stop took (at most kStopRounds)
        int stillRunning = 0;  // threads left running after the bounded wait
    };

    SlotThreads(SlotService& service, int platformCode);
    // Closes the handles of threads left running; it ends no thread.
    ~SlotThreads();
    SlotThreads(const SlotThreads&) = delete;
    SlotThreads& operator=(const SlotThreads&) = delete;

    // Request 13 on the main channel, then the slots the server sets itself (slot 8 the USB slot when a
    // host controller is present, slot 0 the planar slot); each row printed to the debug output.
    SlotTable QuerySlotTable(plat::Handle mainChannel) const;
    // One thread per slot of type 1, 2 or 4, created suspended and then resumed; a thread that cannot
    // be created is skipped.
    void StartSlotThreads(plat::Handle mainChannel, plat::Hwnd window);
    // The stop flag of all slot threads.
    void SetStopFlag();
    // Up to 19 rounds 20 ms apart: asks each thread to stop (and wakes it), then polls until it ended.
    StopOutcome StopSlotThreads();
    // Wakes a slot's thread through its event (a device arrival wakes the USB slot); false when the
    // slot has no thread with an event.
    bool SignalSlot(int slot);

    // Whether a thread started here still runs.
    bool AnyRunning() const;
    // The row of a slot, null when no thread was started for it.
    const SlotThreadRow* Row(int slot) const;

  private:
    struct Shared;

    // The planar slot (and, with `usb`, the USB slot): wakes on its event or every 100 ms.
    static void RunGeneric(Shared& shared, SlotThreadRow& row, bool usb);
    // A serial adapter card: a wait for its interrupt pending on the driver; at the end the adapter
    // is stopped.
    static void RunAdapter(Shared& shared, SlotThreadRow& row);

    SlotService& service_;
    const int platformCode_;
    std::shared_ptr<Shared> shared_;
    std::array<std::shared_ptr<SlotThreadRow>, kSlotCount> rows_;
};
