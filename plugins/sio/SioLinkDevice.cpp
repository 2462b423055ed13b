#include "plugins/sio/SioLinkDevice.h"

#include "core/requests/PosStatus.h"
#include "plugins/sio/SioIdentity.h"

namespace sioplug {

template <class Base>
SioLinkDevice<Base>::SioLinkDevice(const DeviceID& id, const char* name, uint8_t type, int32_t vdevClass,
                                   bool identified)
    : Base(id, name), identifyWanted_(!identified), identified_(identified), announce_(identified) {
    this->deviceType = type;
    this->vdevClassId = vdevClass;
}

template <class Base>
void SioLinkDevice<Base>::StartOver() {
    // The device may not have taken what was in flight; an identify request is not kept, it goes out
    // anew anyway.
    if (!inFlight_.empty() && inFlight_.kind() != siodev::kIdentify) held_ = inFlight_;
    inFlight_.clear();
    lost_ = false;
    identified_ = false;
    identifyWanted_ = true;
    announce_ = false;
}

template <class Base>
void SioLinkDevice<Base>::CommandResetInProgress() {
    StartOver();
}

template <class Base>
void SioLinkDevice<Base>::PowerOnResetInProgress() {
    StartOver();
}

template <class Base>
void SioLinkDevice<Base>::SequenceResetInProgress(const unsigned char* /*frame*/, int /*length*/) {
    StartOver();
}

template <class Base>
void SioLinkDevice<Base>::ResetComplete() {
    // Our devices start their numbers over at a power-on reset as at SNRM, but the link zeroes them
    // only for SNRM: after either reset both ends count from 0 again.
    this->sequence = 0;
    StartOver();
}

template <class Base>
void SioLinkDevice<Base>::LastAckLost(const unsigned char* /*data*/, int /*length*/) {
    Answer();
}

template <class Base>
void SioLinkDevice<Base>::LastMsgAcked() {
    inFlight_.clear();
    lost_ = false;
}

template <class Base>
void SioLinkDevice<Base>::LastMsgLost(const unsigned char* /*data*/, int /*length*/) {
    if (!inFlight_.empty()) lost_ = true;
}

template <class Base>
void SioLinkDevice<Base>::InSequenceMsgRcvd(const unsigned char* data, int length) {
    const std::span<const uint8_t> message(data,
                                           data != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    if (IsIdentity(message)) {
        OnIdentity(message);
    } else if (!message.empty()) {
        OnDeviceMessage(message);
    }
    Answer();
}

template <class Base>
void SioLinkDevice<Base>::OnIdentity(std::span<const uint8_t> message) {
    identifyWanted_ = false;
    if (IdentityType(message) == this->deviceType) {
        identified_ = true;
        OnIdentityHeard(message);
        if (!this->TestFlags(STG::kFlagConfirmed)) {
            this->NowConfirmed();
            OnOnline();
        }
        return;
    }
    identified_ = false;
    if (!wrongLogged_) {
        wrongLogged_ = true;
        LogWrongIdentity(this, sizeof *this, this->deviceType, message);
    }
    this->NowNotConfirmed();
}

template <class Base>
bool SioLinkDevice<Base>::LinkOpen() const {
    return this->linkState == SIODEVICE::kConnected || this->linkState == SIODEVICE::kAwaitingAck;
}

template <class Base>
int SioLinkDevice<Base>::Send(const SioMessage& message) {
    const std::span<const uint8_t> bytes = message.bytes();
    const int rc = this->SendMsg(bytes.data(), static_cast<int>(bytes.size()));
    if (rc == POS_SUCCESS) {
        inFlight_ = message;
        lost_ = false;
    }
    return rc;
}

template <class Base>
int SioLinkDevice<Base>::SendAnyPendingMessage() {
    if (!LinkOpen()) return -1;
    if (announce_) {
        announce_ = false;
        if (!this->TestFlags(STG::kFlagConfirmed)) {
            this->NowConfirmed();
            OnOnline();
        }
    }
    if (!inFlight_.empty()) return lost_ ? Send(inFlight_) : -1;
    if (identifyWanted_) {
        const int rc = Send(SioMessage(siodev::kIdentify));
        if (rc == POS_SUCCESS) identifyWanted_ = false;
        return rc;
    }
    if (!identified_) return -1;
    if (!held_.empty()) {
        const int rc = Send(held_);
        if (rc == POS_SUCCESS) held_.clear();
        return rc;
    }
    SioMessage next;
    if (!NextMessage(next)) return -1;
    const int rc = Send(next);
    if (rc == POS_SUCCESS) MessageSent();
    return rc;
}

template <class Base>
void SioLinkDevice<Base>::Answer() {
    // With a frame of ours still unacknowledged an RR would tell the link it was; the device's frame
    // is acknowledged with the next one instead.
    if (SendAnyPendingMessage() == -1 && inFlight_.empty()) this->SendAck();
}

template class SioLinkDevice<Oracle>;
template class SioLinkDevice<SIODEVICE>;

}  // namespace sioplug
