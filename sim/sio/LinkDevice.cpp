/*
 * Keeps the device's side of one link under a single mutex. receive() applies a host frame to the
 * sequence numbers, the frame in flight and the unnumbered answer owed, and poll() turns that
 * state into at most one frame through answer(). pollWantedAt() and idleAnswer() read the same
 * state without changing it. powerOn() and linkReset() are the two ways the state starts over, and
 * only powerOn() empties the queue.
 */
#include "sim/sio/LinkDevice.h"

#include <algorithm>

#include "sim/sio/LinkControlBytes.h"

namespace sim::sio {

LinkDevice::LinkDevice(uint8_t port, uint8_t address, std::shared_ptr<LinkBehaviour> behaviour,
                       LinkScript script)
    : port_(port), address_(address), behaviour_(std::move(behaviour)), script_(script) {
    disconnected_ = script_.dmAtStart;
}

LinkFrame LinkDevice::frame(uint8_t control, std::span<const uint8_t> data) const {
    return LinkFrame::make(port_, address_, control, data);
}

void LinkDevice::powerOn(bool disconnected, bool byHost) {
    // With byHost the frame in flight goes first, then the queue in order, so the behaviour gets
    // its unacknowledged messages back oldest first; they are moved out before the state is
    // cleared.
    std::vector<std::vector<uint8_t>> unacknowledged;
    if (byHost) {
        if (inFlight_) unacknowledged.push_back(std::move(inFlight_->data));
        for (auto& m : outbox_) unacknowledged.push_back(std::move(m));
    }
    vs_ = vr_ = 0;
    unnumbered_.reset();
    inFlight_.reset();
    repeat_.reset();
    answerOwed_ = false;
    restartPending_ = false;
    outbox_.clear();
    busyUntil_ = 0;
    disconnected_ = disconnected;
    if (!behaviour_) return;
    if (byHost) {
        behaviour_->hostReset(std::move(unacknowledged));
    } else {
        behaviour_->reset();
    }
}

void LinkDevice::linkReset() {
    // The sequence numbers start again; a message still in flight is not lost, it goes out again as
    // the first one of the new link.
    if (inFlight_) outbox_.push_front(std::move(inFlight_->data));
    inFlight_.reset();
    repeat_.reset();
    vs_ = vr_ = 0;
    disconnected_ = false;
    unnumbered_ = kCtlUa;
}

void LinkDevice::acknowledge(uint8_t nr) {
    if (!inFlight_) return;
    // N(R) counts modulo 8: one past the frame's N(S) acknowledges it (ns 7 by nr 0), equal asks
    // for it again, and any other value leaves it to the resend timer.
    if (nr == ((inFlight_->ns + 1) & 7)) {
        inFlight_.reset();
        ++counters_.acknowledged;
    } else if (nr == inFlight_->ns) {
        inFlight_->wanted = true;  // the host did not get it
    }
}

void LinkDevice::receive(const LinkFrame& f, uint64_t now) {
    std::lock_guard lock(mu_);
    if (!plugged_) return;
    // Loss applies only to I-frames and comes before the frame is counted as received, so a lost
    // frame leaves framesReceived and answerOwed_ as they were.
    if (isInformation(f.control) && script_.loseHostFrames > 0) {
        --script_.loseHostFrames;
        ++counters_.lostHostFrames;
        return;
    }
    ++counters_.framesReceived;
    bool corrupted = false;
    if (script_.corruptHostFrames > 0) {
        --script_.corruptHostFrames;
        corrupted = true;
    }
    if (corrupted || !f.checkOk()) {
        ++counters_.hostFaults;
        return;
    }
    answerOwed_ = true;
    const uint8_t c = f.control;
    if (c == kCtlSnrm) {
        ++counters_.snrms;
        linkReset();
        return;
    }
    if (c == kCtlPowerOnReset) {
        ++counters_.powerOnResets;
        powerOn(false, true);
        // powerOn clears unnumbered_, so the UA is set after it; unlike a power cycle, the device
        // comes back connected.
        unnumbered_ = kCtlUa;
        return;
    }
    if (disconnected_) {
        unnumbered_ = kCtlDm;
        return;
    }
    if (isInformation(c) || isReceiveReady(c)) {
        acknowledge(receiveNumber(c));
        if (isReceiveReady(c)) return;
        const uint8_t ns = sendNumber(c);
        if (ns == vr_) {
            vr_ = (vr_ + 1) & 7;
            ++counters_.inSequence;
            if (behaviour_) {
                // The behaviour's replies queue behind earlier messages and leave one at a time as
                // I-frames.
                for (auto& m : behaviour_->received(f.data)) outbox_.push_back(std::move(m));
                if (behaviour_->takeRestart()) restartPending_ = true;
            }
            if (script_.ackDelayMs != 0) busyUntil_ = now + script_.ackDelayMs;
            return;
        }
        // (vr_ + 7) & 7 is vr_ minus one modulo 8, the frame accepted last: vr_ 0 recognises ns 7.
        if (ns == ((vr_ + 7) & 7)) {
            ++counters_.hostRepeats;  // our acknowledgement was lost; the next RR carries it again
            return;
        }
    }
    ++counters_.rejects;
    unnumbered_ = kCtlFrmr;
    rejectInfo_ = {c, static_cast<uint8_t>((vr_ << 5) | (vs_ << 1)), 0};
}

std::optional<LinkFrame> LinkDevice::unlessLost(LinkFrame f) {
    // A dropped answer stays in flight with sentAt set, so it goes out again after resendMs or
    // when the host asks for it.
    if (script_.loseAnswers > 0) {
        --script_.loseAnswers;
        ++counters_.lostAnswers;
        return std::nullopt;
    }
    if (script_.duplicateAnswers > 0) {
        --script_.duplicateAnswers;
        repeat_ = f;
    }
    return f;
}

std::optional<LinkFrame> LinkDevice::poll(uint64_t now) {
    std::lock_guard lock(mu_);
    std::optional<LinkFrame> f = answer(now);
    if (f && restartPending_) {
        // The frame that made the device restart is acknowledged with this answer; then it is gone.
        restartPending_ = false;
        ++counters_.powerCycles;
        powerOn(true);
    }
    return f;
}

std::optional<LinkFrame> LinkDevice::answer(uint64_t now) {
    if (!plugged_ || script_.silent || now < busyUntil_) return std::nullopt;
    answerOwed_ = false;  // whatever goes out now answers it
    if (unnumbered_) {
        const uint8_t c = *unnumbered_;
        unnumbered_.reset();
        if (c == kCtlFrmr) return frame(c, rejectInfo_);
        return frame(c);
    }
    if (disconnected_) return frame(kCtlDm);
    if (repeat_) {
        LinkFrame f = std::move(*repeat_);
        repeat_.reset();
        ++counters_.duplicatedAnswers;
        return f;
    }
    // A resend carries the current vr_, so it also acknowledges what the host sent since; sentAt
    // restarts the resend timer.
    if (inFlight_ && (inFlight_->wanted || now >= inFlight_->sentAt + script_.resendMs)) {
        inFlight_->wanted = false;
        inFlight_->sentAt = now;
        ++counters_.resends;
        return unlessLost(frame(informationControl(inFlight_->ns, vr_), inFlight_->data));
    }
    if (!inFlight_ && !outbox_.empty()) {
        inFlight_ = InFlight{vs_, std::move(outbox_.front()), now, false};
        outbox_.pop_front();
        vs_ = (vs_ + 1) & 7;
        ++counters_.dataSent;
        return unlessLost(frame(informationControl(inFlight_->ns, vr_), inFlight_->data));
    }
    // With nothing else owed, the receive-ready repeats vr_, acknowledging the host's last I-frame
    // again.
    return frame(receiveReadyControl(vr_));
}

uint64_t LinkDevice::pollWantedAt() const {
    std::lock_guard lock(mu_);
    if (!plugged_ || script_.silent) return kNever;
    uint64_t at = kNever;
    if (unnumbered_ || answerOwed_ || repeat_) {
        at = 0;
    } else if (disconnected_) {
        return kNever;  // a DM at every poll is no news: the full passes report it
    } else if (inFlight_) {
        at = inFlight_->wanted ? 0 : inFlight_->sentAt + script_.resendMs;
    } else if (!outbox_.empty()) {
        at = 0;
    }
    // Everything waits for the busy time: a frame sent at 100 with resendMs 1000 is wanted at
    // 1100, or at 1500 if busyUntil_ is 1500.
    return at == kNever ? kNever : std::max(at, busyUntil_);
}

std::optional<uint8_t> LinkDevice::idleAnswer(uint64_t at) const {
    std::lock_guard lock(mu_);
    if (!plugged_ || script_.silent || at < busyUntil_ || unnumbered_ || disconnected_ || repeat_ ||
        inFlight_ || !outbox_.empty() || answerOwed_)
        return std::nullopt;
    return receiveReadyControl(vr_);
}

void LinkDevice::send(std::span<const uint8_t> data) {
    std::lock_guard lock(mu_);
    outbox_.emplace_back(data.begin(), data.end());
}

void LinkDevice::setScript(const LinkScript& script) {
    std::lock_guard lock(mu_);
    script_ = script;
}

void LinkDevice::powerCycle() {
    std::lock_guard lock(mu_);
    ++counters_.powerCycles;
    // Unlike the host's power-on reset, queued and in-flight messages are dropped and the
    // behaviour only gets reset().
    powerOn(true);
}

void LinkDevice::unplug() {
    std::lock_guard lock(mu_);
    // State is kept while unplugged; receive() and poll() ignore the device until replug() powers
    // it on disconnected.
    plugged_ = false;
}

void LinkDevice::replug() {
    std::lock_guard lock(mu_);
    if (plugged_) return;
    plugged_ = true;
    ++counters_.powerCycles;
    powerOn(true);
}

bool LinkDevice::plugged() const {
    std::lock_guard lock(mu_);
    return plugged_;
}

bool LinkDevice::connected() const {
    std::lock_guard lock(mu_);
    return plugged_ && !disconnected_;
}

uint8_t LinkDevice::nextSend() const {
    std::lock_guard lock(mu_);
    return vs_;
}

uint8_t LinkDevice::nextReceive() const {
    std::lock_guard lock(mu_);
    return vr_;
}

size_t LinkDevice::queuedMessages() const {
    std::lock_guard lock(mu_);
    return outbox_.size();
}

LinkDevice::Counters LinkDevice::counters() const {
    std::lock_guard lock(mu_);
    return counters_;
}

}  // namespace sim::sio
