// What runs on an SIO adapter card: the card's hardware (SioCard) moves the control byte and the
// interrupt; the firmware decides what an image handed over by the host means and what the card answers.
// Called by the card with its lock held and never concurrently for one card; an implementation whose
// state changes from outside (a device on the link answered) calls SioCard::service() afterwards so that
// a waiting request is answered.
#pragma once

#include <cstdint>
#include <span>

namespace sim {

class CardFirmware {
  public:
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
};

}  // namespace sim
