#include "sim/machine/Machine.h"

#include <chrono>

#include "sim/cards/OptionSelectSioCard.h"

namespace sim {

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

void Machine::startPolling(uint32_t periodMs) {
    std::lock_guard lock(pollMu_);
    if (poller_.joinable()) return;
    pollStop_ = false;
    poller_ = std::thread([this, periodMs] {
        std::unique_lock held(pollMu_);
        while (!pollStop_) {
            held.unlock();
            poll();
            held.lock();
            // Real time on purpose: the cards read the injected clock, so a manual clock that stands
            // still just finds nothing to do.
            pollWake_.wait_for(held, std::chrono::milliseconds(periodMs), [this] { return pollStop_; });
        }
    });
}

void Machine::stopPolling() {
    std::thread poller;
    {
        std::lock_guard lock(pollMu_);
        pollStop_ = true;
        poller = std::move(poller_);
    }
    pollWake_.notify_all();
    if (poller.joinable()) poller.join();
}

}  // namespace sim
