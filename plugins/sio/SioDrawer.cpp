/*
 * Turns client writes into drawer opens and keeps the drawer's last reported state. Writes and
 * coming online set request flags. NextMessage turns the pending flag into a one-byte message,
 * open before query, and MessageSent clears the flag it chose.
 */
#include "plugins/sio/SioDrawer.h"

#include "core/requests/PosStatus.h"
#include "plugins/sio/SioClasses.h"

namespace sioplug {

SioDrawer::SioDrawer(const DeviceID& id)
    : SioLinkDevice<SIODEVICE>(id, "SIODRAWR", siodev::kTypeDrawer, kDrawerVdevClass, true) {}

int SioDrawer::TakeWrite(std::span<const uint8_t> /*data*/) {
    openWanted_ = true;
    return POS_SUCCESS;
}

bool SioDrawer::LastStatus(uint8_t& status) const {
    return status_.Get(status);
}

void SioDrawer::OnDeviceMessage(std::span<const uint8_t> message) {
    status_.Take(message);
}

void SioDrawer::OnOnline() {
    queryWanted_ = true;
}

bool SioDrawer::NextMessage(SioMessage& message) {
    if (openWanted_) {
        given_ = siodev::kOpenDrawer;
    } else if (queryWanted_) {
        given_ = siodev::kDrawerQuery;
    } else {
        return false;
    }
    message = SioMessage(given_);
    return true;
}

void SioDrawer::MessageSent() {
    // Clearing by given_ rather than by the flags keeps an open that a write asked for after a
    // query was chosen pending for the next send.
    if (given_ == siodev::kOpenDrawer) {
        openWanted_ = false;
    } else {
        queryWanted_ = false;
    }
}

}  // namespace sioplug
