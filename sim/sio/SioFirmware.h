// The firmware of a simulated SIO adapter card: the card's side of the image the host hands over, and
// the polling of the devices on the card's two serial ports (0x11 and 0x22).
//
// An image the host writes is taken command bit by command bit:
// - 0x80 reset and self-test: the card forgets its mode, parameters, poll list, port configuration and
//   every frame and message, and tests itself for selfTestMs on the injected clock; it answers nothing
//   meanwhile and then reports status 0x80. The rest of that image is ignored.
// - 0x01 wrap test, 0x04 memory dump, 0x02 EC level: reported back as status 0x01, 0x04, 0x02 (with the
//   EC level in byte 305) at the next hand-over.
// - 0x20 mode (byte 1): bit 7 set means poll; 0x40 parameters (bytes 2-4), the third is the poll rate;
//   0x08 poll list (bytes 15-110, 48 pairs of port and address).
// - 0x10 frames: byte 5 entries from the offset in bytes 6-7. An entry for address 0x7A with control 0x03
//   configures its port; the others go out to their devices at once, as the image is taken. An entry that
//   would overrun the frame area, or is shorter than 4, ends the walk.
//
// While it holds the window and the mode polls, the card polls the list (pairs with address 0 are free
// places, a port is polled once configured) in two ways:
// - full passes, one every poll-rate milliseconds (the host's parameter; 32 while it probes, 96 when
//   idle): every listed address in turn, from where the last poll stopped. An address that gives no
//   answer is reported lost (message 0x13 with its port and address), so silent addresses are reported
//   at the poll rate and no faster.
// - prompt polls, at once, of the listed devices that want to be polled (LinkDevice::pollWantedAt: a
//   queued message, a frame due for resending, an answer owed to a frame the host sent, a pending UA,
//   DM or FRMR). A frame the host hands over is therefore answered within the same hand-over's time, and
//   a key pressed reaches the host without waiting for the next pass. An unanswered prompt poll is
//   reported lost like any other.
// Either stops at the first device whose answer is handed back. A receive-ready that repeats the
// device's last one the host got (handed back alone: beside messages the host drops it), with no frame
// from the host to the device since, says nothing new: the poll counts as answered and the card goes on.
// Handed back at every poll, an idle device would leave the host no pass without a frame, and only such
// a pass runs the host's link timers and probing. A device newly in the poll list has its first answer
// handed back. The card hands back one received frame, or the messages, per hand-over: when both wait,
// the messages go first and the frame with the next one. A status to report, a frame or messages is
// news: the card polls no more until the host took it, and hands the window back unasked (hasNews())
// when the host left it enabled, so that the host's waiting request wakes without a request of its own.
//
// Full passes in which every listed device would answer with the receive-ready the host has already
// (nothing queued, nothing owed, not busy) change nothing but the counts: while that holds the card
// says it is due never, and the passes that fell due meanwhile are counted when it is next serviced
// (whoever changes a device services the card, so they were quiet until then).
//
// The host asking for the window (the control byte's request) is answered at once, news or not, once
// no self-test is running. Times are plat::tickCount64() milliseconds; polls are made lazily when the
// card is serviced, full passes at the times they were due, and nextDue() says when the next one is (the
// self-test's end, the next full pass or the earliest device that wants a poll), so that the machine
// services the card then. Thread-safe; devices are called with the firmware's lock held and never call
// back. Whoever changes a device from outside (a message queued, a replug) calls the card's service()
// afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/cards/CardFirmware.h"
#include "sim/sio/LinkDevice.h"
#include "sim/sio/LinkFrame.h"

namespace sim::sio {

class SioFirmware : public CardFirmware {
  public:
    struct Settings {
        unsigned ports = 2;  // 1: the card has port 0x11 only
        uint32_t selfTestMs = 1500;
        uint8_t ecLevel = 0x31;
        // Puts a frame and waiting messages into one hand-over (a host must cope with a card that does).
        bool frameWithMessages = false;
    };
    struct Stats {
        uint64_t images = 0;       // images taken
        uint64_t handOvers = 0;    // images handed back
        uint64_t passes = 0;       // full poll passes
        uint64_t promptPolls = 0;  // polls of devices that wanted one
        uint64_t polls = 0;
        uint64_t lostPolls = 0;
        uint64_t quietAnswers = 0;  // receive-readies that said nothing new, kept from the host
        uint64_t framesToDevices = 0;
        uint64_t framesToNobody = 0;  // no device, or it is unplugged
        uint64_t badEntries = 0;      // frame entries the card could not take
        uint64_t portConfigurations = 0;
        uint64_t selfTests = 0;
    };

    SioFirmware() : SioFirmware(Settings{}) {}
    explicit SioFirmware(Settings settings);

    // A device on the link at its port and address (replacing one there).
    void attach(std::shared_ptr<LinkDevice> device);
    void detach(uint8_t port, uint8_t address);
    std::shared_ptr<LinkDevice> device(uint8_t port, uint8_t address) const;

    // Whether the card has something to hand back now (catching up with the clock first).
    bool hasNews();

    Stats stats() const;
    uint8_t mode() const;
    std::array<uint8_t, 3> parameters() const;
    std::vector<std::pair<uint8_t, uint8_t>> pollList() const;
    bool portConfigured(uint8_t port) const;
    bool selfTesting() const;

    void reset() override;
    void selfTestDone(std::span<uint8_t> window) override;
    void takeImage(std::span<const uint8_t> image) override;
    bool replyReady() override;
    bool handsOverUnasked() override { return hasNews(); }
    void fillReply(std::span<uint8_t> window) override;
    uint64_t nextDue() override;

  private:
    void forgetLink();
    void catchUp(uint64_t now);
    void pass(uint64_t at);
    void promptPolls(uint64_t now);
    // Polls list entry `i` at `at`; true when the polling stops here (an answer to hand back, or no room
    // for another message).
    bool pollAt(size_t i, uint64_t at);
    bool listed(size_t i) const;
    // Whether a full pass at `at` would change nothing but the counts.
    bool passQuiet(uint64_t at) const;
    size_t listedCount() const;
    void takeFrames(std::span<const uint8_t> image, uint64_t now);
    bool news() const;
    bool polling() const;
    int portIndex(uint8_t port) const;  // -1 for a port the card lacks
    bool portLive(uint8_t port) const;
    uint32_t pollRate() const;

    const Settings settings_;
    mutable std::mutex mu_;
    std::map<uint16_t, std::shared_ptr<LinkDevice>> devices_;
    uint8_t mode_ = 0;
    std::array<uint8_t, 3> parameters_{};
    std::array<uint8_t, 96> pollList_{};
    std::array<bool, 2> configured_{};
    std::optional<LinkFrame> held_;
    // Per device: the receive-ready last handed back, while the host has sent the device nothing since.
    std::map<uint16_t, uint8_t> quiet_;
    std::vector<uint8_t> messages_;
    uint8_t status_ = 0;
    bool selfTesting_ = false;
    uint64_t selfTestEnd_ = 0;
    bool holding_ = true;  // the window is the card's
    uint64_t nextPass_ = 0;
    uint64_t sweptAt_ = 0;  // the last prompt polls
    // The last look at the time found every full pass to come quiet (see above).
    bool passesQuiet_ = false;
    size_t cursor_ = 0;
    Stats stats_;
};

}  // namespace sim::sio
