// The link side every device class of the SIO libraries shares, over either base: the keyboard and
// the display are their own identification classes (Oracle, requested class 1700), the printer and
// the cash drawer are made by one (SIODEVICE).
//
// - After every link reset the device is asked who it is ({kIdentify}); it comes online
//   (NowConfirmed) only when it answers with the type of the class, and only then do the class's
//   own messages go out. Another type keeps it offline, logged once per object.
// - One message in flight: the next goes out when the device acknowledged the last. A message the
//   link reports lost is sent again (the link has stepped N(S) back already); one caught in a reset is
//   sent again once the device is known again, since the device may not have taken it.
// - Every frame of the device is answered, with the next message when there is one, else with RR.
//
// Everything here runs on the slot's service thread with the device locked (the adapter's calls, the
// identification hand-over). Device classes take their clients' requests under the same lock and
// hand them out through NextMessage.
#pragma once

#include <cstdint>
#include <span>

#include "core/sio/Oracle.h"
#include "core/sio/SIODEVICE.h"
#include "plugins/sio/SioMessage.h"

namespace sioplug {

template <class Base>
class SioLinkDevice : public Base {
  public:
    // `identified`: made by an identification object that heard the device's identity already; it
    // comes online at its first chance to send.
    SioLinkDevice(const DeviceID& id, const char* name, uint8_t type, int32_t vdevClass, bool identified);

    // The resets start over in ResetComplete (a reset the link's own timers send reports nothing
    // before it); until then nothing is sent.
    void CommandResetInProgress() override;
    void PowerOnResetInProgress() override;
    void SequenceResetInProgress(const unsigned char* frame, int length) override;
    void ResetComplete() override;
    // The device repeated its frame: our acknowledgement went astray, so it is answered again.
    void LastAckLost(const unsigned char* data, int length) override;
    void LastMsgAcked() override;
    void LastMsgLost(const unsigned char* data, int length) override;
    void InSequenceMsgRcvd(const unsigned char* data, int length) override;
    // The message lost, else the identify request, else (once identified) the message caught in the
    // last reset or the class's next one: the link's status; -1 when nothing may or need go out.
    int SendAnyPendingMessage() override;

  protected:
    // A message of the device other than its identity.
    virtual void OnDeviceMessage(std::span<const uint8_t> message) = 0;
    // The device said who it is, with the type of the class; before it comes online.
    virtual void OnIdentityHeard(std::span<const uint8_t> /*message*/) {}
    // The device came online: what to ask it first.
    virtual void OnOnline() {}
    // The class's next message: true with it in `message`. Asked only while the device is identified
    // and nothing is in flight; the message stays the class's until MessageSent.
    virtual bool NextMessage(SioMessage& /*message*/) { return false; }
    // The message NextMessage gave went out: the link keeps it from now on.
    virtual void MessageSent() {}

  private:
    bool LinkOpen() const;
    int Send(const SioMessage& message);
    // Sends what is due, else acknowledges the device's frame.
    void Answer();
    void StartOver();
    void OnIdentity(std::span<const uint8_t> message);

    SioMessage inFlight_;  // sent, not yet acknowledged
    bool lost_ = false;    // inFlight_ is to be sent again
    SioMessage held_;      // caught in a reset
    bool identifyWanted_;
    bool identified_;
    bool announce_;  // identified at birth: come online at the first chance to send
    bool wrongLogged_ = false;
};

extern template class SioLinkDevice<Oracle>;
extern template class SioLinkDevice<SIODEVICE>;

}  // namespace sioplug
