/*
 * Runs the card side shared by all three kinds. create() dispatches on the kind. install() maps
 * the window, sets up the NVRAM, lets the subclass claim its ports and starts the power-on
 * self-test. act() steps the SelfTest/Running/Reset states from the control byte each time
 * service() runs, and dueLocked() says when it next would. Card state sits under mu_, the control
 * byte is touched only through atomic_ref, and the interrupt and change hook fire after mu_ is
 * released.
 */
#include "sim/cards/SioCard.h"

#include <atomic>

#include "platform/base/Clock.h"
#include "sim/cards/IdPortSioCard.h"
#include "sim/cards/IsaSioCard.h"
#include "sim/cards/OptionSelectSioCard.h"
#include "sim/machine/HexText.h"

namespace sim {

std::unique_ptr<SioCard> SioCard::create(const MachineDescription::Card& description, std::string* error) {
    switch (description.kind) {
        case CardKind::Isa:
            return IsaSioCard::create(description, error);
        case CardKind::IdentificationPort:
            return IdPortSioCard::create(description, error);
        case CardKind::OptionSelect:
            return OptionSelectSioCard::create(description, error);
    }
    // Reached only for a kind value outside the three enumerators.
    if (error) *error = "unknown card kind";
    return nullptr;
}

SioCard::SioCard(const MachineDescription::Card& description)
    : description_(description),
      window_(std::make_unique<uint8_t[]>(card::kWindowSize)),
      selfTestMs_(description.selfTestMs),
      neverReady_(description.neverReady) {}

SioCard::~SioCard() = default;

bool SioCard::install(PortBus& ports, PhysicalMemory& memory, InterruptLine* line, std::string* error) {
    line_ = line;
    // A window address of 0 maps nothing; the buffer still exists and service() still acts on it.
    if (description_.window != 0) {
        if (!memory.addRegion(description_.window, window(), this)) {
            if (error) *error = "the window at " + hexText(description_.window) + " overlaps other memory";
            return false;
        }
        if (!description_.windowMappable) memory.setMappable(description_.window, false);
    }
    // NVRAM first: the port registers switch its banks.
    if (!installNvram(ports, memory, error)) return false;
    if (!installPorts(ports, error)) return false;
    // The self-test is timed from install: with selfTestMs 500 and the clock at 1,000, the first
    // service at 1,500 or later sets ready.
    std::lock_guard lock(mu_);
    state_ = State::SelfTest;
    selfTestEnd_ = plat::tickCount64() + selfTestMs_;
    return true;
}

bool SioCard::installNvram(PortBus& ports, PhysicalMemory& memory, std::string* error) {
    const NvramPlan plan = nvramPlan();
    const MachineDescription::Nvram& wanted = description_.nvram;
    // No NVRAM is not an error, whether none is described or this kind or id has no method for it.
    if (!wanted.present || plan.method == NvramMethod::None) return true;
    // A described size overrides the chip size; bankSize 0 means an unbanked store.
    const uint32_t size = wanted.size != 0 ? wanted.size : plan.size;
    const uint32_t bankSize = plan.method == NvramMethod::Banked4K   ? 4096
                              : plan.method == NvramMethod::Banked2K ? 2048
                                                                     : 0;
    nvram_ = NvramStore::open(wanted.file, size, bankSize, error);
    if (!nvram_) return false;
    if (!wanted.machineId.empty()) {
        // The id is padded with spaces to kMachineIdLength and written at kMachineIdOffset, so the
        // store must reach the end of that field.
        if (wanted.machineId.size() > NvramStore::kMachineIdLength ||
            size < NvramStore::kMachineIdOffset + NvramStore::kMachineIdLength) {
            if (error)
                *error = "the machine id needs at most 24 characters and an NVRAM of 4,072 bytes or more";
            return false;
        }
        std::string id = wanted.machineId;
        id.resize(NvramStore::kMachineIdLength, ' ');
        nvram_->write(NvramStore::kMachineIdOffset,
                      std::span(reinterpret_cast<const uint8_t*>(id.data()), id.size()));
    }
    // Each method sets placed only when its mapping succeeded; a port failure returns at once with
    // its own message.
    bool placed = false;
    switch (plan.method) {
        case NvramMethod::Mapped:
            placed = memory.addRegion(plan.address, nvram_->bytes());
            break;
        case NvramMethod::Ports:
            portNvram_ = std::make_unique<PortNvram>(*nvram_);
            if (!portNvram_->install(ports)) {
                if (error) *error = "the NVRAM ports 0x74-0x76 are taken";
                return false;
            }
            placed = true;
            break;
        case NvramMethod::Banked4K:
        case NvramMethod::Banked2K:
            banked_ = BankedNvram::create(*nvram_, error);
            if (!banked_) return false;
            placed = memory.addRegion(plan.address, banked_->window());
            break;
        case NvramMethod::None:
            break;
    }
    if (!placed) {
        if (error) *error = "the NVRAM at " + hexText(plan.address) + " overlaps other memory";
        return false;
    }
    // Recorded only once the NVRAM is placed.
    nvramMethod_ = plan.method;
    nvramAddress_ = plan.address;
    return true;
}

uint8_t SioCard::controlByte() const {
    // Atomic load, since the host may write the byte through a mapping at the same time.
    return std::atomic_ref<uint8_t>(window_[card::kControlOffset]).load();
}

void SioCard::setFirmware(std::shared_ptr<CardFirmware> firmware) {
    uint64_t due;
    {
        std::lock_guard lock(mu_);
        firmware_ = std::move(firmware);
        // The due time is taken under the lock, while the hook is called after the lock is
        // released, as ChangeHook requires.
        due = dueLocked(plat::tickCount64());
    }
    changed(due);
}

std::shared_ptr<CardFirmware> SioCard::firmware() const {
    std::lock_guard lock(mu_);
    return firmware_;
}

// Used at the next self-test start, when a reset is released; a self-test already running keeps
// its end time, and nothing is reported.
void SioCard::setSelfTestMs(uint32_t ms) {
    std::lock_guard lock(mu_);
    selfTestMs_ = ms;
}

void SioCard::setNeverReady(bool neverReady) {
    uint64_t due;
    {
        std::lock_guard lock(mu_);
        neverReady_ = neverReady;
        due = dueLocked(plat::tickCount64());
    }
    changed(due);
}

void SioCard::setChangeHook(ChangeHook hook) {
    // Not locked: the hook is set before other threads use the card.
    hook_ = std::move(hook);
}

void SioCard::changed(uint64_t due) const {
    if (hook_) hook_(due);
}

void SioCard::portsWritten() {
    changed(nextDue());
}

bool SioCard::inReset() const {
    std::lock_guard lock(mu_);
    return state_ == State::Reset;
}

bool SioCard::selfTesting() const {
    std::lock_guard lock(mu_);
    return state_ == State::SelfTest;
}

uint64_t SioCard::imagesTaken() const {
    std::lock_guard lock(mu_);
    return imagesTaken_;
}

uint64_t SioCard::repliesFilled() const {
    std::lock_guard lock(mu_);
    return repliesFilled_;
}

void SioCard::service() {
    bool interrupt;
    uint64_t due;
    {
        std::lock_guard lock(mu_);
        const uint64_t now = plat::tickCount64();
        // Interrupt only when act() handed over a reply and an interrupt line was given.
        interrupt = act(now) && line_ != nullptr;
        due = dueLocked(now);
    }
    // Raised and reported after mu_ is released.
    if (interrupt) line_->raise();
    changed(due);
}

bool SioCard::act(uint64_t now) {
    // The host changes the control byte behind the card's back (through its mapping), so every
    // change the card makes is an atomic read-modify-write of the one byte.
    std::atomic_ref<uint8_t> control(window_[card::kControlOffset]);
    const std::span<uint8_t> image(window_.get(), card::kControlOffset);

    // While the bit stays set every pass returns here; ready and write are cleared and the
    // firmware reset only on entering Reset.
    if ((control.load() & card::kReset) != 0) {
        if (state_ != State::Reset) {
            state_ = State::Reset;
            // A reset also drops an image handed over before it and not taken yet (the host wrote
            // during the self-test): taken at the end of the next self-test, it would clear ready
            // again and the host's reset would never see the card come ready.
            control.fetch_and(static_cast<uint8_t>(~(card::kReady | card::kWrite)));
            if (firmware_) firmware_->reset();
        }
        return false;
    }
    // The reset bit cleared since the last pass: the self-test restarts from now.
    if (state_ == State::Reset) {
        state_ = State::SelfTest;
        selfTestEnd_ = now + selfTestMs_;
    }
    if (state_ == State::SelfTest) {
        // In never-ready mode the card stays in SelfTest, so it never takes images or hands over
        // replies.
        if (neverReady_ || now < selfTestEnd_) return false;
        state_ = State::Running;
        if (firmware_) firmware_->selfTestDone(image);
        // Ready is set after selfTestDone fills the window, so the host sees the self-test image
        // together with ready.
        control.fetch_or(card::kReady);
    }
    if ((control.load() & card::kWrite) != 0) {
        if (firmware_) firmware_->takeImage(image);
        ++imagesTaken_;
        control.fetch_and(static_cast<uint8_t>(~(card::kWrite | card::kReady)));
    }
    // Reloaded because the host may have changed the byte during the steps above.
    const uint8_t latest = control.load();
    const bool asked = (latest & card::kRequest) != 0;
    // The firmware is asked replyReady when the host requested an answer, handsOverUnasked
    // otherwise.
    if ((latest & card::kEnable) != 0 && (latest & card::kReady) == 0 && firmware_ &&
        (asked ? firmware_->replyReady() : firmware_->handsOverUnasked())) {
        firmware_->fillReply(image);
        ++repliesFilled_;
        control.fetch_or(card::kReady);
        return true;
    }
    return false;
}

uint64_t SioCard::nextDue() const {
    std::lock_guard lock(mu_);
    return dueLocked(plat::tickCount64());
}

uint64_t SioCard::dueLocked(uint64_t now) const {
    // A control byte changed through a raw mapping and not seen yet counts as work at once.
    const uint8_t control = std::atomic_ref<uint8_t>(window_[card::kControlOffset]).load();
    // Held in reset there is nothing to do until the bit clears; a reset bit not yet acted on is
    // due at once.
    if ((control & card::kReset) != 0) return state_ == State::Reset ? CardFirmware::kNever : now;
    switch (state_) {
        case State::Reset:
            return now;  // the reset bit went: the self-test starts
        case State::SelfTest:
            return neverReady_ ? CardFirmware::kNever : selfTestEnd_;
        case State::Running:
            break;
    }
    // A pending write is taken at once.
    if ((control & card::kWrite) != 0) return now;
    if ((control & card::kEnable) == 0 || (control & card::kReady) != 0 || !firmware_) {
        return CardFirmware::kNever;  // the card could hand nothing over now
    }
    // Otherwise the firmware says when it might have something to hand over.
    return firmware_->nextDue();
}

bool SioCard::touchesControlByte(uint32_t offset, size_t length) const {
    // True when [offset, offset + length) covers byte 2047, tested by subtraction so that offset +
    // length cannot overflow: offset 2040 with length 8 covers it, with length 7 it does not.
    return offset <= card::kControlOffset && card::kControlOffset - offset < length;
}

void SioCard::memoryRead(uint32_t offset, size_t length) {
    // Reads service the card too, so a host polling the control byte lets the self-test end and
    // replies arrive.
    if (touchesControlByte(offset, length)) service();
}

void SioCard::memoryWritten(uint32_t offset, size_t length) {
    if (touchesControlByte(offset, length)) service();
}

}  // namespace sim
