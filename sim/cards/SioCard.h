// An SIO adapter card: its 2 KB shared-memory window, the card's side of the control-byte hand-over,
// its interrupt line and its NVRAM. The three kinds (IsaSioCard, IdPortSioCard, OptionSelectSioCard)
// differ in how a probe finds them and where their registers are.
//
// The hand-over, as the card runs it on the window's control byte (byte 2047):
// - reset bit set: the card is held in reset, ready clears, a write not taken yet is dropped, the
//   firmware is reset. When the bit clears the self-test runs for selfTestMs on the injected clock
//   (also from power-on); at its end the card sets ready, unless it is in never-ready mode.
// - write bit set: the firmware takes the image (bytes 0-2046); the card clears write and ready, the
//   window being the card's again.
// - enable set, ready clear, and either request set and the firmware has an answer (replyReady), or
//   request clear and the firmware hands over unasked (handsOverUnasked): the firmware fills the
//   window, the card sets ready and raises its interrupt.
// The card acts on the control byte's state, not on single writes, each time it is serviced: when the
// host writes or reads the control byte through the machine's access path (the card is told), when the
// machine is polled, and when service() is called. A host that writes through a raw mapping is seen the
// next time one of these happens: nothing watches the bytes themselves.
//
// Time: nextDue() is when the card would next act on its own (its self-test ending, or what its firmware
// says while the host waits for the window). After every service and every port write the card tells
// its change hook its new due time, so that a poller sleeping until an earlier guess wakes in time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "sim/cards/CardFirmware.h"
#include "sim/cards/CardKind.h"
#include "sim/cards/CardRegisters.h"
#include "sim/machine/InterruptLine.h"
#include "sim/machine/MachineDescription.h"
#include "sim/machine/MemoryDevice.h"
#include "sim/machine/PhysicalMemory.h"
#include "sim/machine/PortBus.h"
#include "sim/machine/PortDevice.h"
#include "sim/nvram/BankedNvram.h"
#include "sim/nvram/NvramMethod.h"
#include "sim/nvram/NvramStore.h"
#include "sim/nvram/PortNvram.h"

namespace sim {

class SioCard : public PortDevice, public MemoryDevice {
  public:
    // The card of `description.kind`; null with `error` set when the card cannot express the
    // description (a window, NVRAM page or interrupt line it has no setting for, a bad base or slot).
    static std::unique_ptr<SioCard> create(const MachineDescription::Card& description, std::string* error);
    ~SioCard() override;
    SioCard(const SioCard&) = delete;
    SioCard& operator=(const SioCard&) = delete;

    // Puts the card on the machine: window region, ports, NVRAM; `line` (borrowed) is what it raises.
    // The power-on self-test starts here.
    bool install(PortBus& ports, PhysicalMemory& memory, InterruptLine* line, std::string* error);

    const MachineDescription::Card& description() const { return description_; }
    CardKind kind() const { return description_.kind; }
    uint32_t windowAddress() const { return description_.window; }
    unsigned irq() const { return description_.irq; }
    // The card's own view of its window (all 2,048 bytes).
    std::span<uint8_t> window() const { return {window_.get(), card::kWindowSize}; }
    uint8_t controlByte() const;

    void setFirmware(std::shared_ptr<CardFirmware> firmware);
    std::shared_ptr<CardFirmware> firmware() const;
    void setSelfTestMs(uint32_t ms);
    void setNeverReady(bool neverReady);
    bool inReset() const;
    bool selfTesting() const;

    // Lets the card act on its control byte and the clock now.
    void service();
    // The earliest clock time (plat::tickCount64) at which service() would find something to do that
    // nobody asked for; CardFirmware::kNever when only the host or an outside change can give it work.
    uint64_t nextDue() const;
    // Called, without the card's lock, with nextDue() after each service and each write to the card's
    // ports, from the thread that did it. Set once, before the card is used from other threads.
    using ChangeHook = std::function<void(uint64_t due)>;
    void setChangeHook(ChangeHook hook);

    uint64_t imagesTaken() const;
    uint64_t repliesFilled() const;

    // NVRAM: method None when the card has none.
    NvramMethod nvramMethod() const { return nvramMethod_; }
    uint32_t nvramAddress() const { return nvramAddress_; }
    NvramStore* nvram() const { return nvram_.get(); }
    BankedNvram* bankedNvram() const { return banked_.get(); }

    void memoryRead(uint32_t offset, size_t length) override;
    void memoryWritten(uint32_t offset, size_t length) override;

  protected:
    struct NvramPlan {
        NvramMethod method = NvramMethod::None;
        uint32_t address = 0;
        uint32_t size = 0;  // the chip's own size
    };

    explicit SioCard(const MachineDescription::Card& description);
    virtual bool installPorts(PortBus& ports, std::string* error) = 0;
    virtual NvramPlan nvramPlan() const = 0;

    // Serialises the card's port registers.
    std::mutex portMu_;
    // After a write to the card's ports (called without portMu_ held).
    void portsWritten();

  private:
    enum class State { SelfTest, Running, Reset };

    bool installNvram(PortBus& ports, PhysicalMemory& memory, std::string* error);
    bool touchesControlByte(uint32_t offset, size_t length) const;
    // Both with mu_ held. act() returns whether the card raises its interrupt.
    bool act(uint64_t now);
    uint64_t dueLocked(uint64_t now) const;
    void changed(uint64_t due) const;

    const MachineDescription::Card description_;
    std::unique_ptr<uint8_t[]> window_;
    InterruptLine* line_ = nullptr;

    mutable std::mutex mu_;
    std::shared_ptr<CardFirmware> firmware_;
    State state_ = State::SelfTest;
    uint64_t selfTestEnd_ = 0;
    uint32_t selfTestMs_;
    bool neverReady_;
    uint64_t imagesTaken_ = 0;
    uint64_t repliesFilled_ = 0;
    ChangeHook hook_;

    NvramMethod nvramMethod_ = NvramMethod::None;
    uint32_t nvramAddress_ = 0;
    std::unique_ptr<NvramStore> nvram_;
    std::unique_ptr<BankedNvram> banked_;
    std::unique_ptr<PortNvram> portNvram_;
};

}  // namespace sim
