/*
 * Simulates a printer whose kind, and so its identity, follows from its address. Print data only
 * feeds a bounded byte log. Download pieces gather in unit_ until one carries the last flag;
 * carryOut() then refuses the unit or hands it to its kind's handler, keeps it and may restart. A
 * restart sets restart_, which takeRestart() reports once, and may change the level identityNow()
 * reports.
 */
#include "sim/sio/devices/SioPrinter.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "contracts/SioDeviceProtocol.h"
#include "sim/sio/LinkCrc.h"

namespace sim::sio {

namespace {

constexpr uint8_t kFlagBits = siodev::kPaperOut | siodev::kCoverOpen;

// Any address other than 0x34 and 0x32 gives a 7352.
SioPrinter::Kind PrinterKindAt(uint8_t address) {
    switch (address) {
        case 0x34:
            return SioPrinter::Kind::Model7C;
        case 0x32:
            return SioPrinter::Kind::P7368;
        default:
            return SioPrinter::Kind::P7352;
    }
}

SioIdentity PrinterIdentityOf(SioPrinter::Kind kind) {
    switch (kind) {
        case SioPrinter::Kind::Model7C:
            return {siodev::kTypePrinter, 3, 0x10};
        case SioPrinter::Kind::P7368:
            return {siodev::kTypePrinter, 4, 0x10};
        default:
            return kPrinterIdentity;
    }
}

// Seven bytes with the value big-endian: value 0x00010203 gives kRasStatus, kind, item, 00, 01,
// 02, 03.
std::vector<uint8_t> PrinterRas(uint8_t kind, uint8_t item, uint32_t value) {
    return {siodev::kRasStatus,
            kind,
            item,
            static_cast<uint8_t>(value >> 24),
            static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

// Compares the last tail.size() bytes; a unit shorter than the tail never matches.
bool UnitEndsWith(const std::vector<uint8_t>& unit, std::initializer_list<uint8_t> tail) {
    return unit.size() >= tail.size() && std::equal(tail.begin(), tail.end(), unit.end() - tail.size());
}

bool UnitStartsWith(const std::vector<uint8_t>& unit, std::initializer_list<uint8_t> head) {
    return unit.size() >= head.size() && std::equal(head.begin(), head.end(), unit.begin());
}

}  // namespace

SioPrinter::SioPrinter(uint8_t address)
    : SioDeviceBehaviour(PrinterIdentityOf(PrinterKindAt(address))), kind_(PrinterKindAt(address)) {
    state_.level = identity().level;
    // Entries 21 to 41 first map to their own number, then 36 and 38 to 41 are overwritten; 10 <<
    // 8 | 9 is 0x0A09.
    if (kind_ == Kind::Model7C) {
        // The Model 7C's MCT as it leaves the factory: code page 850, ROM characters, single byte,
        // font 2 of 10 x 9 dots with 3 dots between characters; the other entries their own numbers.
        for (uint8_t n = 21; n <= 41; ++n) mct_[n] = n;
        mct_[36] = 850;
        mct_[38] = 0x0000;
        mct_[39] = 10 << 8 | 9;
        mct_[40] = 10 << 8 | 9;
        mct_[41] = 3;
    }
}

// Reports the current EC level instead of the identity's fixed one, so a firmware load shows in
// the next identity.
SioIdentity SioPrinter::identityNow() const {
    SioIdentity who = identity();
    who.level = state_.level;
    return who;
}

SioChange SioPrinter::setFlags(uint8_t flags) {
    SioChange change;
    // Refused before the lock and before anything changes; equal flags return the change with no
    // message.
    if ((flags & ~kFlagBits) != 0) {
        change.outcome = SioChange::Outcome::Refused;
        return change;
    }
    auto guard = lock();
    if (flags == state_.flags) return change;
    state_.flags = flags;
    // Before identification the flags are only stored; the host sees them by sending
    // kPrinterQuery.
    if (!identifiedLocked()) {
        change.outcome = SioChange::Outcome::Kept;
        return change;
    }
    change.outcome = SioChange::Outcome::Sent;
    change.messages.push_back({siodev::kPrinterStatus, flags});
    return change;
}

void SioPrinter::failUnits(uint32_t count) {
    auto guard = lock();
    failing_ = count;
}

void SioPrinter::setLevelAfterLoad(uint8_t level) {
    auto guard = lock();
    levelAfterLoad_ = level;
}

SioPrinter::State SioPrinter::state() const {
    auto guard = lock();
    return state_;
}

std::vector<uint8_t> SioPrinter::lastPrinted(size_t count) const {
    auto guard = lock();
    // Clamped to what is kept: asking for 10 bytes with 4 kept returns those 4.
    const size_t n = std::min(count, kept_.size());
    return {kept_.end() - static_cast<std::ptrdiff_t>(n), kept_.end()};
}

std::vector<std::vector<uint8_t>> SioPrinter::units() const {
    auto guard = lock();
    return {units_.begin(), units_.end()};
}

std::map<uint32_t, uint8_t> SioPrinter::firmware() const {
    auto guard = lock();
    return firmware_;
}

std::map<uint8_t, uint16_t> SioPrinter::mct() const {
    auto guard = lock();
    return mct_;
}

bool SioPrinter::takeRestart() {
    auto guard = lock();
    // Clears the flag as it reads it, so each restart is reported once.
    return std::exchange(restart_, false);
}

void SioPrinter::restart() {
    // The printer comes back after its restart: into the loader when it was told so, else out of it,
    // with the level of the firmware it loaded.
    ++state_.restarts;
    restart_ = true;
    // The level moves only when leaving the loader after at least one record; with no level set,
    // 0x20 becomes 0x21, and 0xFF would wrap to 0.
    if (state_.inLoader && state_.records > 0)
        state_.level = levelAfterLoad_.value_or(static_cast<uint8_t>(state_.level + 1));
    state_.inLoader = loaderNext_;
    loaderNext_ = false;
}

void SioPrinter::carryOut7352(const std::vector<uint8_t>& unit, Messages& answers) {
    if (state_.inLoader) {
        if (unit.size() == 5 && UnitStartsWith(unit, {0xFF, 0x01, 0x45}) &&
            (unit[3] == 0x52 || unit[3] == 0x54) && (unit[4] == 0x41 || unit[4] == 0x42)) {
            ++state_.firmwareErases;
            firmware_.clear();
            return;
        }
        if (UnitStartsWith(unit, {0x01, 0x44}) && unit.size() >= 3 && (unit[2] == 0x4C || unit[2] == 0x4E)) {
            // count, 3 address bytes, data, checksum: count covers address, data and checksum. The
            // checksum is the record line's own: all bytes add up to 0xFF for an S2 line; a record from
            // an S1 line (its 16-bit address behind a 00, its count one more) adds up to one more.
            const std::span<const uint8_t> record(unit.data() + 3, unit.size() - 3);
            // sum covers count, address, data and checksum. For example, 05 00 10 00 AB 3F adds up
            // to 0xFF: an S2 record that writes AB at 0x001000.
            unsigned sum = 0;
            for (const uint8_t b : record) sum += b;
            const bool s2Line = (sum & 0xFF) == 0xFF;
            const bool s1Line = record.size() >= 5 && record[1] == 0x00 && ((sum - 1) & 0xFF) == 0xFF;
            // The count must be one less than the record's length, as 5 for the six bytes above,
            // and a record needs at least count, address and checksum.
            if (record.size() < 5 || record[0] != record.size() - 1 || !(s2Line || s1Line)) {
                ++state_.faults;
                answers.push_back({siodev::kPrinterFault, 0x41, 0x00});
                return;
            }
            const uint32_t address = static_cast<uint32_t>(record[1]) << 16 | record[2] << 8 | record[3];
            // The last byte is the checksum and is not written.
            for (size_t i = 4; i + 1 < record.size(); ++i)
                firmware_[address + static_cast<uint32_t>(i - 4)] = record[i];
            ++state_.records;
            return;
        }
    }
    // Reached outside the loader, and in it for units that were neither an erase nor a record.
    if (unit.size() == 4 && UnitStartsWith(unit, {0xFF, 0x1B, 0x23})) ++state_.erases;
    if (unit == std::vector<uint8_t>{0xE0, 0x1B, 0x29, 0x00}) loaderNext_ = true;
    if (UnitEndsWith(unit, {0xFE, 0x1B, 0x53, 0x7B})) {
        ++state_.statusRequests;
        answers.push_back(PrinterRas(1, 0, 0));
    }
}

void SioPrinter::carryOut7C(const std::vector<uint8_t>& unit, Messages& answers) {
    if (unit.size() == 3 && unit[0] == 0x0B && unit[2] == 0) {
        const auto at = mct_.find(unit[1]);
        // An entry never set reads as 0.
        answers.push_back(PrinterRas(11, unit[1], at == mct_.end() ? 0 : at->second));
    } else if (unit.size() == 5 && unit[0] == 0x0A && unit[2] == 0) {
        // The new value is bytes 3 and 4 big-endian; the answer names the entry with value 0.
        mct_[unit[1]] = static_cast<uint16_t>(unit[3] << 8 | unit[4]);
        answers.push_back(PrinterRas(10, unit[1], 0));
    } else if (unit == std::vector<uint8_t>{0x01, 0x18}) {
        ++state_.erases;
        // Both fonts and the character count start over, so the CRCs after an erase are those of
        // empty input.
        singleByte_.clear();
        doubleByte_.clear();
        state_.characters = 0;
        answers.push_back(PrinterRas(1, 24, 0));
    } else if (unit == std::vector<uint8_t>{0x01, 0x19}) {
        const uint32_t font1 = linkCrc(singleByte_), font2 = linkCrc(doubleByte_);
        // The single-byte font's CRC goes in the upper 16 bits and the double-byte font's in the
        // lower.
        answers.push_back(PrinterRas(1, 25, font1 << 16 | font2));
    } else if (unit.size() >= 5 && UnitStartsWith(unit, {0x09, 0x00, 0x00}) && unit[4] == 0) {
        // Each character: its two code bytes (00 first for a single-byte code) and its pattern.
        const bool doubleBytes = unit.size() > 5 && unit[5] != 0;
        auto& font = doubleBytes ? doubleByte_ : singleByte_;
        font.insert(font.end(), unit.begin() + 5, unit.end());
        state_.characters += unit[3];
        answers.push_back(PrinterRas(9, 0, unit[3]));
    }
}

void SioPrinter::carryOut(Messages& answers) {
    // clear() leaves unit_ empty whatever the move left in it, ready for the next piece.
    std::vector<uint8_t> unit = std::move(unit_);
    unit_.clear();
    const bool tooLong = std::exchange(unitTooLong_, false);
    // An overlong unit takes precedence and does not use up a failUnits count; a refused unit is
    // not counted, not kept and not checked for the reset command.
    if (tooLong || failing_ > 0) {
        if (!tooLong) --failing_;
        ++state_.faults;
        answers.push_back({siodev::kPrinterFault, 0x00, 0x01});
        return;
    }
    ++state_.units;
    switch (kind_) {
        case Kind::P7352:
            carryOut7352(unit, answers);
            break;
        case Kind::P7368:
            if (unit.size() == 3 && UnitStartsWith(unit, {0x1B, 0x23})) ++state_.erases;
            if (UnitEndsWith(unit, {0x1B, 0x53, 0x1F})) {
                ++state_.statusRequests;
                answers.push_back(PrinterRas(1, 0, 0));
            }
            break;
        case Kind::Model7C:
            carryOut7C(unit, answers);
            break;
    }
    // Checked after the kind's handler, so a unit that both asks for status and resets is answered
    // first.
    if (UnitEndsWith(unit, {0x00, 0x40, 0x00})) restart();
    units_.push_back(std::move(unit));
    if (units_.size() > kKeptUnits) units_.pop_front();
}

bool SioPrinter::take(std::span<const uint8_t> message, Messages& answers) {
    const auto data = message.subspan(1);
    switch (message[0]) {
        case siodev::kPrintData: {
            // An empty chunk or one over kMaxPrintChunk is refused and not counted.
            if (data.empty() || data.size() > siodev::kMaxPrintChunk) return false;
            state_.printed += data.size();
            kept_.insert(kept_.end(), data.begin(), data.end());
            // Trims from the front so the kept bytes stay the newest kKeptBytes.
            if (kept_.size() > kKeptBytes)
                kept_.erase(kept_.begin(),
                            kept_.begin() + static_cast<std::ptrdiff_t>(kept_.size() - kKeptBytes));
            // Only a chunk whose own last two bytes are 1B 47 is answered; an ESC G split across
            // two chunks is not.
            if (data.size() >= 2 && data[data.size() - 2] == 0x1B && data.back() == 0x47)
                answers.push_back({siodev::kChaseComplete});
            return true;
        }
        case siodev::kDownloadData: {
            // data[0] is the last flag, 0 or 1, and the rest is the piece, which may be empty.
            if (data.empty() || data.size() > siodev::kMaxPrintChunk + 1 || data[0] > 1) return false;
            const auto piece = data.subspan(1);
            // Once a unit is too long, later pieces are dropped, but it still ends on its last
            // flag and is then refused.
            if (unit_.size() + piece.size() > kMaxUnit) {
                unitTooLong_ = true;
            } else {
                unit_.insert(unit_.end(), piece.begin(), piece.end());
            }
            if (data[0] == 1) carryOut(answers);
            return true;
        }
        case siodev::kPrinterRestart:
            if (!data.empty()) return false;
            restart();
            return true;
        case siodev::kPrinterQuery:
            if (!data.empty()) return false;
            answers.push_back({siodev::kPrinterStatus, state_.flags});
            return true;
        default:
            return false;
    }
}

}  // namespace sim::sio
