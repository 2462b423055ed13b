// The simulated machine: the port bus, physical memory, interrupt lines, the system board's devices
// (BIOS ROM, CMOS, option-select bus, board registers) and the SIO adapter cards with their NVRAM, all
// built from one MachineDescription and owned here; the kernel layer reaches its buses and lines as an
// nt::MachineBus. Everything it hands out by reference or pointer is borrowed and lives as long as the
// machine; its users (the kernel layer's threads) stop before it goes. Its end disconnects every
// interrupt line first, waiting for a handler in progress.
//
// Time: self-tests and card firmware run on the injected clock (platform/base/Clock.h). The cards act
// when they are told (the access path of PhysicalMemory, a write to their ports, a service() from
// whoever changed what a card's firmware sees), when poll() runs, or on the poller thread started with
// startPolling(); tests poll by hand or step the clock under the poller.
//
// The poller sleeps until the earliest time any card is due (nextDue(): a self-test ending, the
// firmware's next poll pass or a device that wants to be polled) and services every card then. A card
// serviced or written on another thread tells the machine its new due time; when that is earlier than
// the one the poller sleeps for, the poller wakes and looks again, so nothing waits longer than it would
// have under a poll every millisecond. Bytes written through a raw mapping tell nobody: such a host calls
// wake() (or the card's service()).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/nt/MachineBus.h"
#include "sim/cards/SioCard.h"
#include "sim/machine/BiosRom.h"
#include "sim/machine/BoardRegisters.h"
#include "sim/machine/CmosRam.h"
#include "sim/machine/InterruptController.h"
#include "sim/machine/MachineDescription.h"
#include "sim/machine/OptionSelectBus.h"
#include "sim/machine/PhysicalMemory.h"
#include "sim/machine/PortBus.h"

namespace sim {

class Machine final : public nt::MachineBus {
  public:
    // Builds the machine; null with `error` set when the description cannot be built (a card that
    // cannot express its addresses, overlapping memory or ports, an NVRAM file that cannot be used).
    static std::unique_ptr<Machine> create(const MachineDescription& description, std::string* error);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineDescription& description() const { return description_; }
    PortBus& ports() { return ports_; }
    PhysicalMemory& memory() { return memory_; }
    InterruptController& interrupts() { return interrupts_; }
    CmosRam& cmos() { return cmos_; }
    // Null when the description has none.
    OptionSelectBus* optionSelectBus() { return optionSelect_.get(); }
    BoardRegisters* boardRegisters() { return boardRegisters_.get(); }

    // Cards in the description's order.
    size_t cardCount() const { return cards_.size(); }
    SioCard& card(size_t index) { return *cards_.at(index); }

    // Every card acts on its control byte and the clock now.
    void poll();
    // The earliest clock time at which a card is due (CardFirmware::kNever: none is).
    uint64_t nextDue() const;
    // The poller thread, until stopPolling() or the machine's end. It polls once at its start.
    void startPolling();
    void stopPolling();
    // Makes the poller poll now and look at every card's due time again.
    void wake();

    // What the poller did: rounds (polls of every card) and looks at the clock while it waited.
    struct PollerCounts {
        uint64_t rounds = 0;
        uint64_t looks = 0;
    };
    PollerCounts pollerCounts() const;

    // ---- the kernel layer's view (nt::MachineBus): the buses above ----
    std::span<uint8_t> mapPhysical(uint64_t physical, size_t length) override;
    uint8_t readPhysical8(uint64_t physical) override;
    void writePhysical8(uint64_t physical, uint8_t value) override;
    void readPhysical(uint64_t physical, std::span<uint8_t> out) override;
    void writePhysical(uint64_t physical, std::span<const uint8_t> in) override;
    uint8_t inPort8(uint16_t port) override;
    uint16_t inPort16(uint16_t port) override;
    void outPort8(uint16_t port, uint8_t value) override;
    void outPort16(uint16_t port, uint16_t value) override;
    nt::BusInterruptLine* interruptLine(unsigned irq) override;

  private:
    explicit Machine(const MachineDescription& description);
    bool build(std::string* error);
    void runPoller();
    void cardChanged(uint64_t due);

    const MachineDescription description_;
    // Buses first: they outlive the devices that sit on them.
    PortBus ports_;
    PhysicalMemory memory_;
    InterruptController interrupts_;
    BiosRom bios_;
    CmosRam cmos_;
    std::unique_ptr<OptionSelectBus> optionSelect_;
    std::unique_ptr<BoardRegisters> boardRegisters_;

    // Before the cards: their change hooks reach it.
    mutable std::mutex pollMu_;
    std::condition_variable pollWake_;
    bool pollStop_ = false;
    bool polling_ = false;  // a poller runs
    bool inRound_ = false;  // it polls or reads the due times now
    bool woken_ = false;
    uint64_t sleepUntil_ = 0;
    PollerCounts counts_;
    std::thread poller_;

    std::vector<std::unique_ptr<SioCard>> cards_;
};

}  // namespace sim
