// The simulated machine: the port bus, physical memory, interrupt lines, the system board's devices
// (BIOS ROM, CMOS, option-select bus, board registers) and the SIO adapter cards with their NVRAM, all
// built from one MachineDescription and owned here. Everything it hands out by reference or pointer is
// borrowed and lives as long as the machine; its users (the kernel layer's threads) stop before it goes.
// Its end disconnects every interrupt line first, waiting for a handler in progress.
//
// Time: self-tests run on the injected clock (platform/base/Clock.h). The cards act when they are
// told (the access path of PhysicalMemory), when poll() runs, or on the poller thread started with
// startPolling(), which a host that maps windows and writes them directly (the kernel layer) needs;
// tests poll by hand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

class Machine {
  public:
    // Builds the machine; null with `error` set when the description cannot be built (a card that
    // cannot express its addresses, overlapping memory or ports, an NVRAM file that cannot be used).
    static std::unique_ptr<Machine> create(const MachineDescription& description, std::string* error);
    ~Machine();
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
    // A thread that polls every `periodMs` of real time until stopPolling() or the machine's end.
    void startPolling(uint32_t periodMs = 1);
    void stopPolling();

  private:
    explicit Machine(const MachineDescription& description);
    bool build(std::string* error);

    const MachineDescription description_;
    // Buses first: they outlive the devices that sit on them.
    PortBus ports_;
    PhysicalMemory memory_;
    InterruptController interrupts_;
    BiosRom bios_;
    CmosRam cmos_;
    std::unique_ptr<OptionSelectBus> optionSelect_;
    std::unique_ptr<BoardRegisters> boardRegisters_;
    std::vector<std::unique_ptr<SioCard>> cards_;

    std::mutex pollMu_;
    std::condition_variable pollWake_;
    bool pollStop_ = false;
    std::thread poller_;
};

}  // namespace sim
