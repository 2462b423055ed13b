// A device on one of the card's serial links, at (port, address), seen from the device's side of the
// link. It answers the card's polls with one frame or not at all, and takes the frames the host sends:
// - SNRM: sequence numbers back to 0, answer UA; the frame it had in flight is sent again as new.
// - power-on reset (03, data 00 40): as SNRM, but the device's link starts over empty: what it had said
//   and the host never acknowledged goes back to the behaviour (LinkBehaviour::hostReset).
// - I-frame with N(S) = its N(R): the data go to the behaviour once; a repeat of the previous one is
//   acknowledged again without the data; any other N(S) is rejected with FRMR. The N(R) it carries
//   acknowledges the device's own frame in flight, or (one short) asks for it again.
// - RR: acknowledges like an I-frame's N(R). Anything else: FRMR.
// - in disconnected mode everything but SNRM and power-on reset is answered with DM.
// A frame whose check sequence is wrong is a host fault: counted and ignored.
// Each poll is answered, in this order, with: a pending UA/DM/FRMR; DM while disconnected; a
// duplicate the script asked for; the frame in flight when the host asked for it again or resendMs
// passed without an acknowledgement; the next queued message as an I-frame (one in flight at a time);
// otherwise RR with its N(R), so that the host sees the device alive.
// The device wants to be polled (pollWantedAt) when it has something to say: at once for a pending
// UA/DM/FRMR, an answer to a good frame from the host (every command is answered), a duplicate, the
// frame in flight the host asked for again, or a queued message; at resendMs after sending for a frame
// in flight not acknowledged; never when it has only a receive-ready (or, disconnected, a DM) to give,
// is unplugged or silent. A slow acknowledgement moves all of these to the end of its busy time.
// A power cycle or a replug brings the device back in disconnected mode (it lost the link); the first
// power-on follows the script. Thread-safe; times are the card's clock in milliseconds.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/sio/LinkBehaviour.h"
#include "sim/sio/LinkFrame.h"
#include "sim/sio/LinkScript.h"

namespace sim::sio {

class LinkDevice {
  public:
    struct Counters {
        uint64_t framesReceived = 0;  // frames from the host that arrived, good or bad
        uint64_t hostFaults = 0;      // frames from the host with a bad check sequence
        uint64_t inSequence = 0;      // data messages handed to the behaviour
        uint64_t hostRepeats = 0;     // I-frames from the host that repeated the previous one
        uint64_t rejects = 0;         // FRMR answers
        uint64_t snrms = 0;
        uint64_t powerOnResets = 0;   // power-on reset commands from the host
        uint64_t powerCycles = 0;     // power cycles and replugs
        uint64_t dataSent = 0;        // new I-frames
        uint64_t resends = 0;         // I-frames sent again
        uint64_t acknowledged = 0;    // own I-frames acknowledged by the host
        uint64_t lostHostFrames = 0;  // dropped by the script
        uint64_t lostAnswers = 0;     // dropped by the script
        uint64_t duplicatedAnswers = 0;
    };

    // `behaviour` may be null: the device then takes data and sends only what send() queues.
    LinkDevice(uint8_t port, uint8_t address, std::shared_ptr<LinkBehaviour> behaviour = nullptr,
               LinkScript script = {});

    uint8_t port() const { return port_; }
    uint8_t address() const { return address_; }

    // The line: a frame from the host, and the card's poll.
    void receive(const LinkFrame& frame, uint64_t now);
    std::optional<LinkFrame> poll(uint64_t now);
    // When the device next has something to say: a time at or before now means at once; kNever
    // when a poll would give nothing new.
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    uint64_t pollWantedAt() const;
    // The receive-ready the device answers to every poll from `at` on while nobody changes it (it is
    // plugged, idle and not busy); nothing when a poll could give anything else.
    std::optional<uint8_t> idleAnswer(uint64_t at) const;

    // Queues a message the device sends on its own.
    void send(std::span<const uint8_t> data);
    void setScript(const LinkScript& script);
    void powerCycle();
    void unplug();
    void replug();

    bool plugged() const;
    bool connected() const;       // in normal response mode
    uint8_t nextSend() const;     // N(S) of its next new I-frame
    uint8_t nextReceive() const;  // N(S) it expects from the host
    size_t queuedMessages() const;
    Counters counters() const;

  private:
    struct InFlight {
        uint8_t ns;
        std::vector<uint8_t> data;
        uint64_t sentAt;
        bool wanted;  // the host asked for it again
    };

    // `byHost`: the host's power-on reset command, which gives the behaviour back what the host never
    // acknowledged.
    void powerOn(bool disconnected, bool byHost = false);
    void linkReset();
    void acknowledge(uint8_t nr);
    LinkFrame frame(uint8_t control, std::span<const uint8_t> data = {}) const;
    std::optional<LinkFrame> unlessLost(LinkFrame f);
    std::optional<LinkFrame> answer(uint64_t now);

    const uint8_t port_;
    const uint8_t address_;
    const std::shared_ptr<LinkBehaviour> behaviour_;

    mutable std::mutex mu_;
    LinkScript script_;
    bool plugged_ = true;
    bool disconnected_ = false;
    uint8_t vs_ = 0;                     // N(S) of the next new I-frame
    uint8_t vr_ = 0;                     // N(S) expected from the host
    std::optional<uint8_t> unnumbered_;  // UA, DM or FRMR owed to the host
    std::vector<uint8_t> rejectInfo_;
    std::optional<InFlight> inFlight_;
    std::optional<LinkFrame> repeat_;
    bool answerOwed_ = false;      // a good frame from the host, not answered yet
    bool restartPending_ = false;  // the behaviour restarts once this frame is answered
    std::deque<std::vector<uint8_t>> outbox_;
    uint64_t busyUntil_ = 0;
    Counters counters_;
};

}  // namespace sim::sio
