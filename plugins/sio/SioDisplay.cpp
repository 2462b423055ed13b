/*
 * Queues client texts for the display and feeds them to the link one at a time. TakeWrite appends
 * a text, NextMessage offers the oldest without removing it, and MessageSent drops it only after
 * the link accepted the send.
 */
#include "plugins/sio/SioDisplay.h"

#include <new>

#include "core/requests/PosStatus.h"
#include "plugins/sio/SioClasses.h"

namespace sioplug {

SioDisplay::SioDisplay(const DeviceID& id)
    : SioLinkDevice<Oracle>(id, "SIODISP", siodev::kTypeDisplay, kDisplayVdevClass, false) {}

int SioDisplay::TakeWrite(std::span<const uint8_t> data) {
    if (data.size() > siodev::kMaxDisplayText) return POSERR_SYS_INVALID_LENGTH;
    // A full queue rejects the whole write and stores nothing of it.
    if (texts_.size() >= kDisplayQueueTexts) return kStatusOutputFull;
    try {
        texts_.emplace_back(siodev::kShowText, data);
    } catch (const std::bad_alloc&) {
        return POSERR_SYS_MEMORY_ALLOCATION;
    }
    return POS_SUCCESS;
}

bool SioDisplay::LastStatus(uint8_t& /*status*/) const {
    return false;
}

void SioDisplay::OnDeviceMessage(std::span<const uint8_t> /*message*/) {}

bool SioDisplay::NextMessage(SioMessage& message) {
    if (texts_.empty()) return false;
    // The text stays at the front until MessageSent, so a failed send offers the same text again.
    message = texts_.front();
    return true;
}

void SioDisplay::MessageSent() {
    texts_.pop_front();
}

}  // namespace sioplug
