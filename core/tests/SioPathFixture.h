// The SIO path in one process, as the tests that drive it share it: a simulated terminal hosted
// in-process (its card running the SIO firmware with the link devices of its description), reached
// through the communication driver on the kernel layer, and the slot the server would make for the
// card, served one pass at a time on the stepped clock. Header-only: the core's path test and the
// plug-ins' life-cycle test build it into their own programs.
//
// A test installs the libraries its slot loads into root_ and then calls StartTerminal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "core/objects/COMD.h"
#include "core/objects/PDEV.h"
#include "core/sio/SIOAM.h"
#include "core/sio/SioSlot.h"
#include "core/sio/SioSniffer.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/SlotTestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/ManualClock.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/InProcessHost.h"
#include "sim/tests/TempDir.h"

namespace siopath {

class SioPathFixture : public ::testing::Test {
  protected:
    // The option-select slot the descriptions put the card in.
    static constexpr uint8_t kSlot = 1;
    // A pass waits this long for the card when it did not hand the window back.
    static constexpr uint64_t kServiceWaitMs = 100;
    // The driver's card reset waits on the clock in steps of this.
    static constexpr uint64_t kResetStepMs = 500;

    // Starts the terminal of `terminal` (its card the first of the machine) and puts `slot` in the
    // subsystem object's table at kSlot, initialised: the adapter manager and the sniffer made.
    void StartTerminal(std::string_view terminal, std::unique_ptr<SioSlot> slot) {
        ASSERT_TRUE(dir_.ok());
        plat::regSetStorePath(dir_.file("registry.dat"));
        std::string error;
        const auto description = kivsim::parseTerminalDescription(terminal, dir_.file(""), error);
        ASSERT_TRUE(description) << error;
        ASSERT_TRUE(host_.start(*description, false, error)) << error;
        firmware_ = host_->sioFirmware(0);
        ASSERT_TRUE(firmware_);
        ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));

        slot_ = slot.get();
        comd_.comd().slots[kSlot] = std::move(slot);
        ASSERT_EQ(slot_->Init(), 0);
        card_ = dynamic_cast<SIOAM*>(slot_->adapter.get());
        ASSERT_NE(card_, nullptr) << "the adapter library's class";
        sniffer_ = dynamic_cast<SioSniffer*>(slottest::listOf(*slot_).back());
        ASSERT_NE(sniffer_, nullptr);
    }

    void TearDown() override {
        if (slot_ != nullptr) {
            EXPECT_EQ(slot_->Term(), 0);
        }
        comd_.comd().slots[kSlot].reset();  // the adapter's channels close before the driver goes
        slot_ = nullptr;
        host_.reset();
        plat::regSetStorePath({});
    }

    // One pass of the slot's service thread. The server runs one when the card raised its interrupt
    // (it handed the window back, asked or not) and otherwise every 100 ms; here the clock steps a
    // millisecond at a time, the card acting at each step, until either. The driver's card reset
    // waits on the clock in steps of 500 ms: the pass runs on a thread of its own, and each wait that
    // begins is stepped through.
    void Pass() {
        const uint64_t handOvers = firmware_->stats().handOvers;
        const uint64_t delays = host_->kernel().delaysBegun();
        auto pass = std::async(std::launch::async, [this] { return slot_->ServiceInterrupt(0); });
        for (uint64_t stepped = 0;
             pass.wait_for(std::chrono::microseconds(100)) != std::future_status::ready;) {
            if (host_->kernel().delaysBegun() > delays + stepped) {
                ++stepped;
                (*clock_).advance(kResetStepMs);
            }
        }
        pass.get();
        for (uint64_t waited = 0; waited < kServiceWaitMs && firmware_->stats().handOvers == handOvers;
             ++waited) {
            (*clock_).advance(1);
            host_->machine().poll();
            ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));
        }
    }
    // Passes until `reached` holds, at most `limit` of them: whether it did.
    bool PassUntil(const std::function<bool()>& reached, int limit) {
        for (int n = 0; n < limit; ++n) {
            if (reached()) return true;
            Pass();
            if (HasFatalFailure()) return false;
        }
        return reached();
    }
    // Passes until the clock moved on by at least `ms`.
    void PassFor(uint64_t ms) {
        const uint64_t until = (*clock_).monotonicMs() + ms;
        while ((*clock_).monotonicMs() < until) {
            Pass();
            if (HasFatalFailure()) return;
        }
    }

    PDEV* At(uint8_t port, uint8_t address) {
        PDEV* found = nullptr;
        slot_->FindPdev({kSlot, port, address}, found);
        return found;
    }
    bool Polled(uint8_t port, uint8_t address) {
        for (const auto& [p, a] : firmware_->pollList()) {
            if (p == port && a == address) return true;
        }
        return false;
    }

    plat::ScopedManualClock clock_;
    simtest::TempDir dir_;
    slottest::ScratchRoot root_;
    kivsimtest::InProcessHost host_;
    std::shared_ptr<sim::sio::SioFirmware> firmware_;
    devtest::ScratchComd comd_;
    devtest::PostedMessages posted_;
    SioSlot* slot_ = nullptr;
    SIOAM* card_ = nullptr;
    SioSniffer* sniffer_ = nullptr;
};

}  // namespace siopath
