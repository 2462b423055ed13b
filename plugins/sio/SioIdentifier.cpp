#include "plugins/sio/SioIdentifier.h"

#include <span>

#include "plugins/sio/SioIdentity.h"

namespace sioplug {

SioIdentifier::SioIdentifier(const DeviceID& id, const char* name, uint8_t type, long deviceClass)
    : Oracle(id, name), type_(type), deviceClass_(deviceClass) {
    pendingMessage = kIdentifyRequest;
}

void SioIdentifier::ResetComplete() {
    // Our devices count from 0 again after either reset; the link zeroes its numbers only for SNRM.
    sequence = 0;
    Oracle::ResetComplete();
    pendingMessage = kIdentifyRequest;
}

void SioIdentifier::InSequenceMsgRcvd(const unsigned char* data, int length) {
    const std::span<const uint8_t> message(data,
                                           data != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    if (IsIdentity(message)) {
        // The new device answers the frame: it sends its first message or acknowledges.
        if (IdentityType(message) == type_) {
            RememberIdentity(message);
            CreateNewDevice(deviceClass_);
            RememberIdentity({});
            return;
        }
        if (!wrongLogged_) {
            wrongLogged_ = true;
            LogWrongIdentity(this, sizeof *this, type_, message);
        }
    }
    if (SendAnyPendingMessage() == -1) SendAck();
}

}  // namespace sioplug
