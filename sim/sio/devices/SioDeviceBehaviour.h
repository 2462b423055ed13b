// What every simulated SIO device of ours does on its link (contracts/SioDeviceProtocol.h): it answers
// {kIdentify} with its identity and says nothing of its own until the host asked who it is since the
// device's last reset. Answers to the host's own questions are not "of its own" and always go back. A
// message of a kind the device does not take, or of a kind it takes with the wrong length, is counted
// as malformed and otherwise ignored.
//
// reset() is the link's reset (the host's power-on reset command, a power cycle, a replug): the device
// forgets that it was identified, nothing more; at the host's reset it takes back what it had said on
// its own account and the host never acknowledged (takeBack). What a device holds on its own account (a
// keyboard's waiting keys, the text a display shows) goes only with the power: whoever cycles the device's
// power calls powerLost() as well as LinkDevice::powerCycle() (SioDeviceSet::powerCycle does both).
//
// Thread-safe: the link calls in with its own lock held, a hand from outside and a test reading the
// state come from other threads. Derived classes keep their state under this class's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "sim/sio/LinkBehaviour.h"
#include "sim/sio/devices/SioIdentities.h"

namespace sim::sio {

class SioDeviceBehaviour : public LinkBehaviour {
  public:
    using Messages = std::vector<std::vector<uint8_t>>;

    struct Counters {
        bool identified = false;  // asked who it is since its last reset
        uint64_t identifies = 0;  // times the host asked
        uint64_t malformed = 0;   // messages ignored: unknown kind or wrong length
        uint64_t resets = 0;
        uint64_t powerLosses = 0;
    };

    std::vector<std::vector<uint8_t>> received(std::span<const uint8_t> data) final;
    void reset() final;
    void hostReset(std::vector<std::vector<uint8_t>> unacknowledged) final;
    void powerLost();

    const SioIdentity& identity() const { return identity_; }
    bool identified() const;
    Counters counters() const;

  protected:
    explicit SioDeviceBehaviour(const SioIdentity& identity) : identity_(identity) {}

    // Called with the lock held. A host message other than kIdentify (at least its kind byte): false
    // when the device does not take it, which counts it as malformed.
    virtual bool take(std::span<const uint8_t> message, Messages& answers) = 0;
    // Who the device says it is now (its level may change with what it was sent).
    virtual SioIdentity identityNow() const { return identity_; }
    // The identity has just gone into `answers`: what the device held back follows it.
    virtual void identifiedNow(Messages& answers) { (void)answers; }
    // The host reset the link before it acknowledged these messages of the device (oldest first): a
    // device that keeps what it says on its own account takes those back, to follow its next identity.
    virtual void takeBack(const Messages& unacknowledged) { (void)unacknowledged; }
    // The power went: what the device kept on its own account is gone.
    virtual void powerOff() {}

    // For the derived classes' hands from outside and their state.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mu_); }
    bool identifiedLocked() const { return counters_.identified; }

  private:
    const SioIdentity identity_;
    mutable std::mutex mu_;
    Counters counters_;
};

}  // namespace sim::sio
