/*
 * Keeps the printer's side of the link. Clients' writes go into a byte ring, with a parallel ring
 * of units beside it, and the link takes them out one message at a time. TakeWrite adds bytes and
 * either opens a new unit or extends the last print unit. NextMessage builds the next message from
 * the head unit without using anything up, and only MessageSent moves the rings on by the chunk_
 * it noted. A wanted restart goes before the status query, and both go before any queued data.
 */
#include "plugins/sio/SioPrinter.h"

#include <algorithm>

#include "core/objects/VDEV.h"
#include "core/requests/PosStatus.h"
#include "plugins/sio/SioIdentity.h"

namespace sioplug {

template <class Base>
SioPrinter<Base>::SioPrinter(const DeviceID& id, int32_t vdevClass, bool identified)
    : SioLinkDevice<Base>(id, "SIOPRINT", siodev::kTypePrinter, vdevClass, identified) {
    // Made by an identification object with the identity it just heard.
    if (identified) TakeIdentity(RememberedIdentity());
}

// Anything that is not an identity message is ignored; otherwise the model byte becomes the
// subtype and the level byte the EC level that PrinterEcLevel reports.
template <class Base>
void SioPrinter<Base>::TakeIdentity(std::span<const uint8_t> message) {
    if (!IsIdentity(message)) return;
    this->subtype = IdentityModel(message);
    this->SetEcLevel(IdentityLevel(message));
}

template <class Base>
void SioPrinter<Base>::OnIdentityHeard(std::span<const uint8_t> message) {
    TakeIdentity(message);
}

template <class Base>
int SioPrinter<Base>::TakeWrite(std::span<const uint8_t> data) {
    // The mode is read once per write, so each write becomes a print unit or a download unit as a
    // whole.
    const bool download = printMode_ == kPrintModeDownload;
    // A write too large ever to fit is refused for good, while one that only lacks room now gets
    // kStatusOutputFull and may succeed once sends free space.
    if (data.size() > queue_.size() || (download && data.size() > kMaxDownloadUnit))
        return POSERR_SYS_INVALID_LENGTH;
    if (data.empty()) return POS_SUCCESS;
    // Both rings are checked before anything is copied, so a refused write leaves the queue as it
    // was.
    if (data.size() > queue_.size() - queued_ || unitCount_ == units_.size()) return kStatusOutputFull;
    // Example: with head_ two slots before the end and one byte queued, tail is the last slot, and
    // a 3-byte write fills it and then slots 0 and 1.
    size_t tail = (head_ + queued_) % queue_.size();
    for (const uint8_t byte : data) {
        queue_[tail] = byte;
        tail = (tail + 1) % queue_.size();
    }
    queued_ += data.size();
    // Print data needs no unit boundaries: it joins the last unit while that is print data too.
    if (!download && unitCount_ > 0) {
        Unit& last = units_[(unitHead_ + unitCount_ - 1) % units_.size()];
        // Joining stops at kMaxDownloadUnit bytes. A download unit is never extended, so each
        // download write stays one whole command.
        if (!last.download && last.length + data.size() <= kMaxDownloadUnit) {
            last.length = static_cast<uint16_t>(last.length + data.size());
            return POS_SUCCESS;
        }
    }
    units_[(unitHead_ + unitCount_) % units_.size()] = Unit{static_cast<uint16_t>(data.size()), download};
    ++unitCount_;
    return POS_SUCCESS;
}

template <class Base>
void SioPrinter<Base>::DiscardQueued() {
    // A unit the printer has begun to take is finished, so that it never joins its pieces to the next
    // unit's; every whole unit behind it goes.
    if (unitSent_ > 0 && unitCount_ > 0) {
        // The unsent rest of the first unit stays at head_. Later units' bytes are dropped just by
        // lowering queued_ and unitCount_, so the next write overwrites them.
        queued_ = units_[unitHead_].length - unitSent_;
        unitCount_ = 1;
        return;
    }
    head_ = (head_ + queued_) % queue_.size();
    queued_ = 0;
    unitCount_ = 0;
}

template <class Base>
bool SioPrinter<Base>::LastStatus(uint8_t& status) const {
    return status_.Get(status);
}

template <class Base>
void SioPrinter<Base>::OnDeviceMessage(std::span<const uint8_t> message) {
    // The status is kept even with no holder, so reads still see it; the other messages go only to
    // an acquiring open.
    status_.Take(message);
    VDEV* const holder = this->owner;
    if (holder == nullptr) return;
    // Example: bytes 1 to 6 of 02 05 00 00 01 00 post param1 0x02050000 and param2 256.
    if (message.size() >= siodev::kRasStatusLength && message[0] == siodev::kRasStatus) {
        const uint32_t value = static_cast<uint32_t>(message[3]) << 24 |
                               static_cast<uint32_t>(message[4]) << 16 |
                               static_cast<uint32_t>(message[5]) << 8 | message[6];
        holder->PostQueueMsg(
            POSM_PRN_RAS_STATUS,
            static_cast<uint32_t>(message[1]) << 24 | static_cast<uint32_t>(message[2]) << 16, value);
    } else if (message.size() >= siodev::kPrinterFaultLength && message[0] == siodev::kPrinterFault) {
        holder->PostQueueMsg(
            POSM_PRN_PRINTER_ERROR,
            static_cast<uint32_t>(message[1]) << 24 | static_cast<uint32_t>(message[2]) << 16, 0);
    } else if (!message.empty() && message[0] == siodev::kChaseComplete) {
        holder->PostQueueMsg(POSM_PRN_CHASE_COMPLETE, 0, 0);
    }
}

template <class Base>
void SioPrinter<Base>::OnOnline() {
    // The status is asked for again each time the printer comes online, before any queued data.
    queryWanted_ = true;
}

template <class Base>
bool SioPrinter<Base>::NextMessage(SioMessage& message) {
    // chunk_ is 0 for both the restart and the query, so restartInFlight_ tells MessageSent which
    // one went.
    if (restartWanted_) {
        chunk_ = 0;
        restartInFlight_ = true;
        message = SioMessage(siodev::kPrinterRestart);
        return true;
    }
    if (queryWanted_) {
        chunk_ = 0;
        message = SioMessage(siodev::kPrinterQuery);
        return true;
    }
    if (queued_ == 0 || unitCount_ == 0) return false;
    const Unit& unit = units_[unitHead_];
    chunk_ = std::min(unit.length - unitSent_, siodev::kMaxPrintChunk);
    std::array<uint8_t, siodev::kMaxPrintChunk + 1> bytes{};
    size_t at = 0;
    // A download piece starts with a last flag: a unit twice kMaxPrintChunk long goes as two
    // pieces flagged 0, then 1.
    if (unit.download) bytes[at++] = unitSent_ + chunk_ == unit.length ? 1 : 0;
    for (size_t i = 0; i < chunk_; ++i) bytes[at++] = queue_[(head_ + i) % queue_.size()];
    message = SioMessage(unit.download ? siodev::kDownloadData : siodev::kPrintData,
                         std::span<const uint8_t>(bytes.data(), at));
    return true;
}

template <class Base>
void SioPrinter<Base>::MessageSent() {
    // After a restart, queryWanted_ stays set, so the query follows it.
    if (chunk_ == 0) {
        if (restartInFlight_) {
            restartInFlight_ = false;
            restartWanted_ = false;
        } else {
            queryWanted_ = false;
        }
        return;
    }
    // Bytes leave the ring only here. Once the head unit is fully sent it is removed, and
    // unitSent_ starts over for the next unit.
    head_ = (head_ + chunk_) % queue_.size();
    queued_ -= chunk_;
    unitSent_ += chunk_;
    chunk_ = 0;
    if (unitSent_ == units_[unitHead_].length) {
        unitHead_ = (unitHead_ + 1) % units_.size();
        --unitCount_;
        unitSent_ = 0;
    }
}

template class SioPrinter<Oracle>;
template class SioPrinter<SIODEVICE>;

}  // namespace sioplug
