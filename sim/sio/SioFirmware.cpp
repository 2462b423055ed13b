/*
 * Plays the card between host images and LinkDevices. takeImage() applies the host's commands and
 * delivers its frames at once, and fillReply() hands back status, lost-poll messages and at most
 * one held answer, after which nothing is polled until the next image. Meanwhile catchUp(), run by
 * each host query, makes the passes due every pollRate milliseconds, each polling listed devices
 * round-robin from cursor_ until an answer is held or the message area is full. nextDue() says
 * when to call again; when every pass would only repeat receive-readies already handed over,
 * catchUp() counts those passes instead of making them.
 */
#include "sim/sio/SioFirmware.h"

#include <algorithm>

#include "platform/base/Clock.h"
#include "sim/sio/LinkControlBytes.h"
#include "sim/sio/SioImageLayout.h"

namespace sim::sio {

namespace {

// Default third parameter: milliseconds between poll passes.
constexpr uint32_t kDefaultPollRate = 32;
// Size of one lost-poll entry in the message area.
constexpr size_t kLostPollEntry = 4;
constexpr size_t kMaxHandedFrame = 1743;  // L + 3 must stay below it

// Port in the high byte, address in the low: one key per pair for devices_ and quiet_.
uint16_t key(uint8_t port, uint8_t address) {
    return static_cast<uint16_t>(port << 8 | address);
}

uint16_t u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

void putU16(std::span<uint8_t> b, size_t at, size_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

SioFirmware::SioFirmware(Settings settings) : settings_(settings) {
    forgetLink();
}

void SioFirmware::attach(std::shared_ptr<LinkDevice> device) {
    std::lock_guard lock(mu_);
    devices_[key(device->port(), device->address())] = std::move(device);
}

void SioFirmware::detach(uint8_t port, uint8_t address) {
    std::lock_guard lock(mu_);
    devices_.erase(key(port, address));
}

std::shared_ptr<LinkDevice> SioFirmware::device(uint8_t port, uint8_t address) const {
    std::lock_guard lock(mu_);
    auto it = devices_.find(key(port, address));
    return it == devices_.end() ? nullptr : it->second;
}

SioFirmware::Stats SioFirmware::stats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

uint8_t SioFirmware::mode() const {
    std::lock_guard lock(mu_);
    return mode_;
}

std::array<uint8_t, 3> SioFirmware::parameters() const {
    std::lock_guard lock(mu_);
    return parameters_;
}

std::vector<std::pair<uint8_t, uint8_t>> SioFirmware::pollList() const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (size_t i = 0; i < kPollPairs; ++i) pairs.emplace_back(pollList_[2 * i], pollList_[2 * i + 1]);
    return pairs;
}

bool SioFirmware::portConfigured(uint8_t port) const {
    std::lock_guard lock(mu_);
    return portLive(port);
}

bool SioFirmware::selfTesting() const {
    std::lock_guard lock(mu_);
    return selfTesting_;
}

int SioFirmware::portIndex(uint8_t port) const {
    if (port == kPortA) return 0;
    // Port B exists only on a card set up with more than one port; any other port has no index.
    if (port == kPortB && settings_.ports > 1) return 1;
    return -1;
}

bool SioFirmware::portLive(uint8_t port) const {
    const int index = portIndex(port);
    return index >= 0 && configured_[static_cast<size_t>(index)];
}

uint32_t SioFirmware::pollRate() const {
    // A zero rate is taken as 1, so nextPass_ always moves on.
    return parameters_[2] == 0 ? 1 : parameters_[2];
}

void SioFirmware::forgetLink() {
    mode_ = 0;
    parameters_ = {0, 0, kDefaultPollRate};
    pollList_.fill(0);
    configured_.fill(false);
    held_.reset();
    quiet_.clear();
    messages_.clear();
    status_ = 0;
    selfTesting_ = false;
    // The card holds the window and may poll until fillReply hands it back.
    holding_ = true;
    nextPass_ = 0;
    sweptAt_ = 0;
    passesQuiet_ = false;
    cursor_ = 0;
}

void SioFirmware::reset() {
    std::lock_guard lock(mu_);
    forgetLink();
}

void SioFirmware::selfTestDone(std::span<uint8_t> window) {
    std::lock_guard lock(mu_);
    window[kStatusOffset] = 0;
    putU16(window, kMessageLengthOffset, 0);
}

bool SioFirmware::news() const {
    return status_ != 0 || held_.has_value() || !messages_.empty();
}

bool SioFirmware::polling() const {
    if ((mode_ & kModePoll) == 0) return false;
    for (size_t i = 0; i < kPollPairs; ++i) {
        if (pollList_[2 * i + 1] != 0 && portLive(pollList_[2 * i])) return true;
    }
    return false;
}

bool SioFirmware::listed(size_t i) const {
    // A zero address is an empty slot; a pair on an unconfigured port is not polled either.
    return pollList_[2 * i + 1] != 0 && portLive(pollList_[2 * i]);
}

bool SioFirmware::passQuiet(uint64_t at) const {
    // True only when some pair is listed and each listed device would answer a poll at `at` with
    // exactly the receive-ready last handed over for it.
    bool any = false;
    for (size_t i = 0; i < kPollPairs; ++i) {
        if (!listed(i)) continue;
        const uint16_t k = key(pollList_[2 * i], pollList_[2 * i + 1]);
        const auto device = devices_.find(k);
        if (device == devices_.end()) return false;  // a lost poll to report
        const std::optional<uint8_t> answer = device->second->idleAnswer(at);
        const auto kept = quiet_.find(k);
        if (!answer || kept == quiet_.end() || kept->second != *answer) return false;
        any = true;
    }
    return any;
}

size_t SioFirmware::listedCount() const {
    size_t count = 0;
    for (size_t i = 0; i < kPollPairs; ++i) count += listed(i) ? 1 : 0;
    return count;
}

void SioFirmware::catchUp(uint64_t now) {
    if (selfTesting_) {
        if (now < selfTestEnd_) return;
        selfTesting_ = false;
        status_ |= kStTestsComplete;
    }
    // After a hand-over nothing is polled until the host sends an image.
    if (!holding_) return;
    if (passesQuiet_ && !news() && polling() && nextPass_ < now) {
        // The passes due before now were quiet: counted, not made.
        const uint64_t skipped = (now - 1 - nextPass_) / pollRate() + 1;
        const uint64_t polls = skipped * listedCount();
        stats_.passes += skipped;
        stats_.polls += polls;
        stats_.quietAnswers += polls;
        nextPass_ += skipped * pollRate();
    }
    // The shortcut holds only for the state nextDue() last checked.
    passesQuiet_ = false;
    // Each due pass is made at its own time, and the loop stops once anything is news for the
    // host.
    while (!news() && polling() && nextPass_ <= now) {
        const uint64_t at = nextPass_;
        nextPass_ = at + pollRate();
        pass(at);
    }
    if (!news() && polling()) promptPolls(now);
}

void SioFirmware::pass(uint64_t at) {
    ++stats_.passes;
    for (size_t k = 0; k < kPollPairs; ++k) {
        const size_t i = (cursor_ + k) % kPollPairs;
        // A pass stops at the first poll that holds an answer or finds the message area full; lost
        // polls and quiet answers let it go on.
        if (listed(i) && pollAt(i, at)) return;
    }
}

void SioFirmware::promptPolls(uint64_t now) {
    // sweptAt_ keeps nextDue() from asking again at once for a device still wanting a poll.
    sweptAt_ = now;
    for (size_t k = 0; k < kPollPairs; ++k) {
        const size_t i = (cursor_ + k) % kPollPairs;
        if (!listed(i)) continue;
        const auto it = devices_.find(key(pollList_[2 * i], pollList_[2 * i + 1]));
        if (it == devices_.end() || it->second->pollWantedAt() > now) continue;
        ++stats_.promptPolls;
        if (pollAt(i, now)) return;
    }
}

bool SioFirmware::pollAt(size_t i, uint64_t at) {
    const uint8_t port = pollList_[2 * i];
    const uint8_t address = pollList_[2 * i + 1];
    // Checked before polling, so the device keeps its answer for later.
    if (messages_.size() + kLostPollEntry > kMessageRoom) {
        cursor_ = i;  // the message area is full: hand it over and go on from here
        return true;
    }
    ++stats_.polls;
    auto it = devices_.find(key(port, address));
    std::optional<LinkFrame> answer;
    if (it != devices_.end()) answer = it->second->poll(at);
    if (!answer) {
        ++stats_.lostPolls;
        // The pass goes on, but the entry makes news() true, so no further pass starts before the
        // hand-over.
        messages_.insert(messages_.end(), {3, kMsgLostPoll, port, address});
        return false;
    }
    answer->port = port;
    if (answer->data.size() + kMinFrameLength + 3 >= kMaxHandedFrame) return false;  // cannot be handed over
    // A receive-ready equal to the one last handed over for this device tells the host nothing; it
    // is only counted.
    if (const auto quiet = quiet_.find(key(port, address));
        quiet != quiet_.end() && quiet->second == answer->control) {
        ++stats_.quietAnswers;
        return false;
    }
    held_ = std::move(answer);
    cursor_ = (i + 1) % kPollPairs;  // the next poll starts after the device that answered
    return true;
}

uint64_t SioFirmware::nextDue() {
    std::lock_guard lock(mu_);
    // Cleared first: catchUp() skips passes only after a nextDue() that found them all quiet.
    passesQuiet_ = false;
    if (selfTesting_) return selfTestEnd_;
    if (!holding_ || news() || !polling()) return kNever;  // the host has to act first
    if (passQuiet(nextPass_)) {
        passesQuiet_ = true;
        return kNever;  // until someone changes a device or the host hands an image over
    }
    // Otherwise the earliest of the next pass and each listed device's wanted time.
    uint64_t due = nextPass_;
    for (size_t i = 0; i < kPollPairs; ++i) {
        if (!listed(i)) continue;
        const auto it = devices_.find(key(pollList_[2 * i], pollList_[2 * i + 1]));
        if (it == devices_.end()) continue;
        // A device still wanting after the last sweep polled it is looked at again a millisecond
        // later, not at once over and over.
        due = std::min(due, std::max(it->second->pollWantedAt(), sweptAt_ + 1));
    }
    return due;
}

void SioFirmware::takeFrames(std::span<const uint8_t> image, uint64_t now) {
    // Each entry holds a 16-bit length, the port, two unread bytes, the address, control, data and
    // check; the next entry starts length + kEntryOverhead bytes on.
    const size_t count = image[kFrameCountOffset];
    size_t at = u16(image, kFrameAreaOffsetOffset);
    for (size_t n = 0; n < count; ++n) {
        if (at + 2 > kFrameAreaEnd) {
            ++stats_.badEntries;
            return;
        }
        const size_t length = u16(image, at);
        // A bad length ends the whole list, since later entries cannot be found; a bad port or
        // card command skips only its own entry.
        if (length < kMinFrameLength || at + length + kEntryOverhead > kFrameAreaEnd) {
            ++stats_.badEntries;
            return;
        }
        LinkFrame f;
        f.port = image[at + 2];
        f.address = image[at + 5];
        f.control = image[at + 6];
        f.data.assign(image.begin() + static_cast<ptrdiff_t>(at + 7),
                      image.begin() + static_cast<ptrdiff_t>(at + 7 + length - kMinFrameLength));
        // The check is passed on as sent, not recomputed, so the device judges a corrupted frame
        // itself.
        f.check = u16(image, at + 5 + length - 2);
        at += length + kEntryOverhead;
        const int index = portIndex(f.port);
        if (index < 0) {
            ++stats_.badEntries;
        } else if (f.address == kCardAddress) {
            // To the card itself only configure-port without data is known; it makes the port live
            // for polling and for later entries.
            if (f.control == kCardConfigurePort && f.data.empty()) {
                configured_[static_cast<size_t>(index)] = true;
                ++stats_.portConfigurations;
            } else {
                ++stats_.badEntries;
            }
        } else {
            // Out on the line at once; the device's answer is polled as soon as the card may.
            quiet_.erase(key(f.port, f.address));
            auto it = devices_.find(key(f.port, f.address));
            if (it != devices_.end() && it->second->plugged()) {
                it->second->receive(f, now);
                ++stats_.framesToDevices;
            } else {
                ++stats_.framesToNobody;
            }
        }
    }
}

void SioFirmware::takeImage(std::span<const uint8_t> image) {
    std::lock_guard lock(mu_);
    const uint64_t now = plat::tickCount64();
    ++stats_.images;
    passesQuiet_ = false;
    // A short image is counted but carries no commands.
    if (image.size() < kImageSize) return;
    holding_ = true;
    // Passes missed while the host held the window are not made up.
    nextPass_ = std::max(nextPass_, now);
    const uint8_t commands = image[kCommandOffset];
    // Reset with self-test drops the link state and every other command in the image.
    if ((commands & kCmdResetSelfTest) != 0) {
        forgetLink();
        selfTesting_ = true;
        selfTestEnd_ = now + settings_.selfTestMs;
        ++stats_.selfTests;
        return;
    }
    status_ |= commands & (kCmdWrapTest | kCmdMemoryDump);  // their status bits are the same
    if ((commands & kCmdEcLevel) != 0) status_ |= kStEcLevel;
    if ((commands & kCmdMode) != 0) mode_ = image[kModeOffset];
    if ((commands & kCmdParameters) != 0) {
        std::copy_n(image.begin() + kParameterOffset, parameters_.size(), parameters_.begin());
    }
    if ((commands & kCmdPollList) != 0) {
        std::copy_n(image.begin() + kPollListOffset, pollList_.size(), pollList_.begin());
        // A device that left the list is new to the host when it comes back.
        std::erase_if(quiet_, [this](const auto& entry) {
            for (size_t i = 0; i < kPollPairs; ++i) {
                if (key(pollList_[2 * i], pollList_[2 * i + 1]) == entry.first) return false;
            }
            return true;
        });
    }
    // Frames come last, after the mode, parameters and poll list of the same image.
    if ((commands & kCmdFrames) != 0) takeFrames(image, now);
}

bool SioFirmware::hasNews() {
    std::lock_guard lock(mu_);
    catchUp(plat::tickCount64());
    return holding_ && news();
}

bool SioFirmware::replyReady() {
    std::lock_guard lock(mu_);
    catchUp(plat::tickCount64());
    // Only a running self-test keeps the reply back.
    return !selfTesting_;
}

void SioFirmware::fillReply(std::span<uint8_t> window) {
    std::lock_guard lock(mu_);
    catchUp(plat::tickCount64());
    if (window.size() < kImageSize) return;
    uint8_t status = status_;
    // Status bits are reported once: taken and cleared here.
    status_ = 0;
    // A held frame not sent because of the EC level, or beside messages without frameWithMessages,
    // stays held for the next reply.
    const bool messages = !messages_.empty();
    // The EC level sits where a frame's port would.
    const bool frame =
        held_.has_value() && (status & kStEcLevel) == 0 && (!messages || settings_.frameWithMessages);
    if ((status & kStEcLevel) != 0) window[kEcLevelOffset] = settings_.ecLevel;
    putU16(window, kMessageLengthOffset, messages ? messages_.size() : 0);
    if (messages) {
        std::copy(messages_.begin(), messages_.end(), window.begin() + kMessageOffset);
        messages_.clear();
        status |= kStMessages;
    }
    if (frame) {
        const LinkFrame& f = *held_;
        const size_t length = f.data.size() + kMinFrameLength;
        size_t at = kFrameOffset;
        putU16(window, at, length);
        window[at + 2] = f.port;
        window[at + 3] = f.address;
        window[at + 4] = f.control;
        std::copy(f.data.begin(), f.data.end(), window.begin() + static_cast<ptrdiff_t>(at + 5));
        putU16(window, at + 5 + f.data.size(), f.check);
        // A receive-ready beside messages is dropped by the host: the device's next one is news still.
        if (isReceiveReady(f.control) && !messages) {
            // An RR handed over alone makes later identical RRs from this device quiet; any other
            // frame forgets it, so the next RR is news.
            quiet_[key(f.port, f.address)] = f.control;
        } else {
            quiet_.erase(key(f.port, f.address));
        }
        held_.reset();
        status |= kStFrame;
    }
    window[kStatusOffset] = status;
    // Polling stops until takeImage() gives the window back.
    holding_ = false;
    passesQuiet_ = false;
    ++stats_.handOvers;
}

}  // namespace sim::sio
