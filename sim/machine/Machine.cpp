#include "sim/machine/Machine.h"

#include <algorithm>
#include <chrono>

#include "platform/base/Clock.h"
#include "sim/cards/OptionSelectSioCard.h"

namespace sim {

namespace {

// The machine whose poller runs on this thread: what it does to the cards it sees for itself.
thread_local const Machine* tPollerOf = nullptr;

// A due time far off (or none) is still looked at now and then, so that a wait never overflows.
constexpr uint64_t kLongestWaitMs = 3'600'000;

}  // namespace

std::unique_ptr<Machine> Machine::create(const MachineDescription& description, std::string* error) {
    std::unique_ptr<Machine> machine(new Machine(description));
    std::string why;
    if (!machine->build(&why)) {
        if (error) *error = why;
        return nullptr;
    }
    return machine;
}

Machine::Machine(const MachineDescription& description)
    : description_(description),
      interrupts_(description.interruptDelivery),
      bios_(description.biosIdByte, description.modelByte),
      cmos_(description.cmos, description.cmosExtended) {}

Machine::~Machine() {
    stopPolling();
    // No handler may run into devices that are going: disconnecting waits for one in progress.
    for (unsigned irq = 0; irq < InterruptController::kLines; ++irq) interrupts_.line(irq)->disconnect();
}

bool Machine::build(std::string* error) {
    if (!bios_.install(memory_) || !cmos_.install(ports_)) {
        *error = "the system board does not fit";
        return false;
    }
    if (description_.optionSelectBus) {
        optionSelect_ = std::make_unique<OptionSelectBus>(description_.systemBoardId);
        if (!optionSelect_->install(ports_)) {
            *error = "the option-select ports are taken";
            return false;
        }
    }
    if (description_.boardRegisters) {
        boardRegisters_ = std::make_unique<BoardRegisters>(description_.boardPrimary, description_.boardAux);
        if (!boardRegisters_->install(ports_)) {
            *error = "the board register ports are taken";
            return false;
        }
    }
    for (size_t i = 0; i < description_.cards.size(); ++i) {
        const MachineDescription::Card& wanted = description_.cards[i];
        const std::string which = "card " + std::to_string(i + 1) + ": ";
        std::unique_ptr<SioCard> card = SioCard::create(wanted, error);
        if (!card) {
            *error = which + *error;
            return false;
        }
        card->setChangeHook([this](uint64_t due) { cardChanged(due); });
        InterruptLine* line = interrupts_.line(wanted.irq);
        if (line == nullptr) {
            *error = which + "no interrupt line " + std::to_string(wanted.irq);
            return false;
        }
        if (!card->install(ports_, memory_, line, error)) {
            *error = which + *error;
            return false;
        }
        if (wanted.kind == CardKind::OptionSelect) {
            auto* posCard = static_cast<OptionSelectSioCard*>(card.get());
            if (!optionSelect_ || !optionSelect_->plug(wanted.slot, *posCard)) {
                *error =
                    which + (optionSelect_ ? "its slot is taken" : "the machine has no option-select bus");
                return false;
            }
        }
        cards_.push_back(std::move(card));
    }
    return true;
}

void Machine::poll() {
    for (auto& card : cards_) card->service();
}

uint64_t Machine::nextDue() const {
    uint64_t due = CardFirmware::kNever;
    for (const auto& card : cards_) due = std::min(due, card->nextDue());
    return due;
}

void Machine::startPolling() {
    std::lock_guard lock(pollMu_);
    if (poller_.joinable()) return;
    pollStop_ = false;
    polling_ = true;
    poller_ = std::thread([this] { runPoller(); });
}

void Machine::runPoller() {
    tPollerOf = this;
    std::unique_lock held(pollMu_);
    while (!pollStop_) {
        woken_ = false;
        inRound_ = true;
        held.unlock();
        poll();
        const uint64_t due = nextDue();
        held.lock();
        inRound_ = false;
        sleepUntil_ = due;
        ++counts_.rounds;
        // The clock is the injected one: on a manual clock the wait is cut into short slices, so a
        // step of the test's clock is seen; on the system's it is the whole time left.
        while (!pollStop_ && !woken_ && plat::tickCount64() < due) {
            const uint64_t slice = std::clamp<uint64_t>(plat::waitSliceMs(due), 1, kLongestWaitMs);
            pollWake_.wait_for(held, std::chrono::milliseconds(slice));
            ++counts_.looks;
        }
    }
}

void Machine::cardChanged(uint64_t due) {
    if (tPollerOf == this) return;  // the poller reads every due time after its own round
    std::lock_guard lock(pollMu_);
    if (!polling_ || (!inRound_ && due >= sleepUntil_)) return;
    // Earlier than the poller's wake-up, or it may have read this card before the change.
    woken_ = true;
    pollWake_.notify_one();
}

void Machine::wake() {
    std::lock_guard lock(pollMu_);
    woken_ = true;
    pollWake_.notify_one();
}

Machine::PollerCounts Machine::pollerCounts() const {
    std::lock_guard lock(pollMu_);
    return counts_;
}

void Machine::stopPolling() {
    std::thread poller;
    {
        std::lock_guard lock(pollMu_);
        pollStop_ = true;
        polling_ = false;
        poller = std::move(poller_);
    }
    pollWake_.notify_all();
    if (poller.joinable()) poller.join();
}

std::span<uint8_t> Machine::mapPhysical(uint64_t physical, size_t length) {
    return memory_.map(physical, length);
}

uint8_t Machine::readPhysical8(uint64_t physical) {
    return memory_.read8(physical);
}

void Machine::writePhysical8(uint64_t physical, uint8_t value) {
    memory_.write8(physical, value);
}

void Machine::readPhysical(uint64_t physical, std::span<uint8_t> out) {
    memory_.read(physical, out);
}

void Machine::writePhysical(uint64_t physical, std::span<const uint8_t> in) {
    memory_.write(physical, in);
}

uint8_t Machine::inPort8(uint16_t port) {
    return ports_.inb(port);
}

uint16_t Machine::inPort16(uint16_t port) {
    return ports_.inw(port);
}

void Machine::outPort8(uint16_t port, uint8_t value) {
    ports_.outb(port, value);
}

void Machine::outPort16(uint16_t port, uint16_t value) {
    ports_.outw(port, value);
}

nt::BusInterruptLine* Machine::interruptLine(unsigned irq) {
    return interrupts_.line(irq);
}

}  // namespace sim
