// What runs on an SIO adapter card: the card's hardware (SioCard) moves the control byte and the
// interrupt; the firmware decides what an image handed over by the host means and what the card answers.
// Called by the card with its lock held and never concurrently for one card; an implementation whose
// state changes from outside (a device on the link answered) calls SioCard::service() afterwards so that
// a waiting request is answered.
//
// Time: a firmware that does things on its own clock (a self-test ending, a poll pass) says when with
// nextDue(), so that the machine's poller can sleep until then instead of looking every millisecond.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace sim {

class CardFirmware {
  public:
    // No time at which the firmware would act on its own.
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    virtual ~CardFirmware() = default;

    // The card went into reset (host reset bit); whatever the link was doing is forgotten.
    virtual void reset() {}
    // The self-test ended and the card is about to set ready; `window` is bytes 0-2046.
    virtual void selfTestDone(std::span<uint8_t> window) { (void)window; }
    // The host handed over an image (write bit): bytes 0-2046 of the window.
    virtual void takeImage(std::span<const uint8_t> image) = 0;
    // Whether the card has an answer for the host now (the host asked for the window).
    virtual bool replyReady() = 0;
    // Whether the card hands the window back without being asked (the host left it enabled): a
    // firmware with news of its own wakes the host's waiting request this way.
    virtual bool handsOverUnasked() { return false; }
    // Writes the answer into bytes 0-2046 of the window; the card then sets ready and interrupts.
    virtual void fillReply(std::span<uint8_t> window) = 0;
    // The earliest clock time (plat::tickCount64) at which replyReady or handsOverUnasked could change
    // without the host or anyone else touching the card; kNever when only they can change it (the
    // default: a firmware that answers the host and nothing else). Asked while the host waits for the
    // window (enable set, ready clear). A time already passed means at once.
    virtual uint64_t nextDue() { return kNever; }
};

}  // namespace sim
