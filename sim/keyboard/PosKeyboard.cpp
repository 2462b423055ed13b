/*
 * Plays a POS keyboard's driver device. Each file's ioctl reaches request(), which routes by the
 * name the file was opened under: reads wait in the input queue, and other requests that pass its
 * checks go through answer(), which validates them and changes the keyboard's state under lock_.
 * The VxD name takes the caller's bare bytes through vxdRequest() and uses the same answer().
 * Non-read answers complete through finish(), which can defer them. Injected keys and swipes go
 * through deliver(), which hands each event to the oldest waiting read or queues it.
 */
#include "sim/keyboard/PosKeyboard.h"

#include <algorithm>
#include <cstring>

#include "contracts/DriverEnvelope.h"
#include "platform/base/WinError.h"
#include "platform/nt/StatusErrorTable.h"
#include "sim/keyboard/PosKeyboardName.h"

namespace sim {

namespace {

constexpr size_t kEnvelopeSize = kDriverEnvelopeSize;
constexpr size_t kStatusOffset = kDriverEnvelopeStatusOffset;
constexpr size_t kDataOffset = kDriverEnvelopeDataOffset;
constexpr uint32_t kStatusSuccess = kbd::kStatusSuccess;

constexpr uint32_t kCodeBase = kbd::kRequestCodeBase;
// The function number sits in bits 2 to 13 of the code, so a code equal to kCodeBase | (5 << 2)
// yields function 5; any other bit set makes the code foreign.
constexpr uint32_t kFunctionMask = 0xFFFu << 2;

constexpr uint32_t kErrorInvalidFunction = nt::kErrorInvalidFunction;
// The request record keeps this many entries, dropping the oldest first.
constexpr size_t kKeptRequests = 256;

// memcpy lets the word sit at any alignment; the value is read in host byte order.
uint16_t load16(std::span<const uint8_t> bytes, size_t offset) {
    uint16_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

void store16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void storeStatus(std::span<uint8_t> envelope) {
    const uint32_t status = kStatusSuccess;
    std::memcpy(envelope.data() + kStatusOffset, &status, sizeof status);
}

// Answers a read with an event: true unless the read had ended already.
bool answerRead(plat::DeviceRequest& request, const InputEvent& event) {
    // The status, header and data are written in place in the caller's output; information counts
    // kDataOffset plus the header plus the data bytes, so a key event's 2 bytes add 2 to that.
    std::span<uint8_t> out = request.output();
    storeStatus(out);
    kbd::InputEventHeader header{static_cast<uint16_t>(event.kind), static_cast<uint16_t>(event.data.size())};
    std::memcpy(out.data() + kDataOffset, &header, sizeof header);
    if (!event.data.empty())
        std::memcpy(out.data() + kDataOffset + sizeof header, event.data.data(), event.data.size());
    return request.complete(0, static_cast<uint32_t>(kDataOffset + sizeof header + event.data.size()));
}

}  // namespace

class PosKeyboard::File : public plat::DeviceFile {
  public:
    // The file holds the keyboard by shared_ptr, so the keyboard outlives every open file.
    File(std::shared_ptr<PosKeyboard> keyboard, Name name) : keyboard_(std::move(keyboard)), name_(name) {}

    Name name() const { return name_; }
    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override { keyboard_->request(*this, request); }
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request) override { keyboard_->cancel(request); }
    // Waiting reads of this file are aborted before close answers 0.
    uint32_t close() override {
        keyboard_->closed(*this);
        return 0;
    }

  private:
    std::shared_ptr<PosKeyboard> keyboard_;
    Name name_;
};

uint32_t PosKeyboard::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    return openAs(Name::Driver, file);
}

std::shared_ptr<plat::DeviceBackend> PosKeyboard::device(Name name) {
    if (name == Name::Driver) return shared_from_this();
    // Every call builds a new wrapper; all of them open files on this same keyboard.
    return std::make_shared<PosKeyboardName>(shared_from_this(), name);
}

uint32_t PosKeyboard::openAs(Name name, std::unique_ptr<plat::DeviceFile>& file) {
    // openFails refuses every name, while codeUpdateOpenFails refuses only the code-update name;
    // both answer the description's openError.
    if (description_.openFails || (name == Name::CodeUpdate && description_.codeUpdateOpenFails))
        return description_.openError;
    file = std::make_unique<File>(shared_from_this(), name);
    return 0;
}

void PosKeyboard::finish(const std::shared_ptr<plat::DeviceRequest>& request, uint32_t error,
                         uint32_t information) {
    // Rejections that never reach answer(), and reads, complete directly and are never deferred.
    if (description_.completePending)
        deferred_.add(request, error, information);
    else
        request->complete(error, information);
}

void PosKeyboard::vxdRequest(const std::shared_ptr<plat::DeviceRequest>& request) {
    const uint32_t code = request->code();
    // A foreign code or fewer than 2 input bytes completes at once with byte count 0, not with an
    // error.
    if ((code & ~0xFFu) != kbd::kVxdCodeBase || request->input().size() < 2) {
        request->complete(0, 0);
        return;
    }
    // A query's reply goes over the caller's bytes: what the caller gave the room for.
    std::span<uint8_t> out = request->output();
    // The output starts as an echo of the input, so bytes no reply covers still hold what the
    // caller sent.
    std::copy_n(request->input().begin(), std::min(out.size(), request->input().size()), out.begin());
    std::vector<uint8_t> reply(std::max<size_t>(request->input().size(), 8), 0);
    std::copy(request->input().begin(), request->input().end(), reply.begin());
    // A VxD's buffer is as long as its caller made it: the request is read from a copy as long as an
    // envelope's data, so that a length word beyond the buffer reads zeros.
    std::vector<uint8_t> padded(std::max<size_t>(request->input().size(), kDriverEnvelopeDataSize), 0);
    std::copy(request->input().begin(), request->input().end(), padded.begin());
    // data covers only the caller's bytes, but it is backed by the zero-padded copy.
    std::span<const uint8_t> data(padded.data(), request->input().size());
    // The code update's bytes follow its 6 bytes, where the word at 2 says.
    if ((code & 0xFFu) == static_cast<uint32_t>(kbd::kCodeUpdate)) {
        const size_t count = load16(data, 0);
        uint32_t at = 0;
        if (data.size() >= kbd::kVxdCodeAddressOffset + 4)
            std::memcpy(&at, data.data() + kbd::kVxdCodeAddressOffset, sizeof at);
        // Example: 20 input bytes, count 10, at 6 takes bytes 6 to 15; with at 12 only 8 bytes
        // remain, fewer than 10, so the request ends with count 0.
        if (at < 6 || at > data.size() || data.size() - at < count || count < 2) {
            finish(request, 0, 0);
            return;
        }
        data = data.subspan(at, count);
    } else {
        // Other requests see the whole padded copy, so the length word and the values after it
        // read as zeros past the caller's bytes.
        data = padded;
    }
    uint32_t replied = 0;
    const uint32_t error = answer(code & 0xFFu, data, reply, replied);
    if (error != 0) {
        // The error itself is not passed on; a failed VxD request shows only a byte count of 0.
        finish(request, 0, 0);
        return;
    }
    // The reply is clipped to the caller's buffer, while success always reports kVxdDone.
    std::copy_n(reply.begin(), std::min<size_t>(out.size(), replied), out.begin());
    finish(request, 0, kbd::kVxdDone);
}

void PosKeyboard::request(const File& file, const std::shared_ptr<plat::DeviceRequest>& request) {
    if (file.name() == Name::Vxd) {
        vxdRequest(request);
        return;
    }
    const uint32_t code = request->code();
    if ((code & ~kFunctionMask) != kCodeBase) {
        request->complete(kErrorInvalidFunction);
        return;
    }
    const uint32_t function = (code & kFunctionMask) >> 2;
    if (request->input().size() < kEnvelopeSize || request->output().size() < kEnvelopeSize) {
        request->complete(plat::ERROR_INVALID_PARAMETER);
        return;
    }
    // Only the driver name reads; a read on the code-update name falls through to the check below
    // and is refused.
    if (function == kbd::kReadInput && file.name() == Name::Driver) {
        read(file, request);
        return;
    }
    // The code-update driver takes the code update only.
    if (file.name() == Name::CodeUpdate && function != static_cast<uint32_t>(kbd::kCodeUpdate)) {
        request->complete(kErrorInvalidFunction);
        return;
    }
    uint32_t replied = 0;
    std::span<uint8_t> out = request->output();
    const uint32_t error =
        answer(function, request->input().subspan(kDataOffset), out.subspan(kDataOffset), replied);
    if (error != 0) {
        // On an error the status word is left as the caller sent it; only success stores the
        // success status.
        finish(request, error, 0);
        return;
    }
    storeStatus(out);
    finish(request, 0, static_cast<uint32_t>(kDataOffset + replied));
}

uint32_t PosKeyboard::answer(uint32_t function, std::span<const uint8_t> data, std::span<uint8_t> reply,
                             uint32_t& replied) {
    // The length word is read before the lock is taken, because it comes from the caller's bytes,
    // not from shared state.
    const uint16_t length = load16(data, 0);
    std::lock_guard guard(lock_);
    // A failing request returns before it is recorded and changes nothing.
    if (std::find(description_.failingRequests.begin(), description_.failingRequests.end(), function) !=
        description_.failingRequests.end())
        return plat::ERROR_GEN_FAILURE;
    // A request is recorded before its checks, so one refused for its length or value, or as
    // unknown, still appears in the record.
    if (function != kbd::kQueryInput) {
        // The latest requests only: a long run's settings must not grow the record without end.
        if (requests_.size() == kKeptRequests) requests_.erase(requests_.begin());
        requests_.push_back(static_cast<uint16_t>(function));
    }
    switch (function) {
        case kbd::kQueryKeyboard: {
            store16(reply, kbd::kReplyKeyboardId, description_.keyboardId);
            store16(reply, kbd::kReplyVariant, description_.variant);
            store16(reply, kbd::kReplyReaderType, description_.readerType);
            reply[kbd::kReplyEcLevel] = description_.ecLevel;
            replied = 8;
            break;
        }
        case kbd::kQueryInput:
            store16(reply, 0, static_cast<uint16_t>(input_.size()));
            replied = 2;
            break;
        case kbd::kCodeUpdate: {
            // The image: the file's length word and as many of its bytes as the request holds.
            image_.assign(data.begin(), data.begin() + std::min<size_t>(data.size(), 2 + size_t{length}));
            ++codeUpdates_;
            codeCurrent_ = false;
            pollsLeft_ = description_.codeUpdatePolls;
            break;
        }
        case kbd::kQueryCodeUpdate:
            // With codeUpdatePolls 2, the first two queries after an update answer 0 while
            // counting down, and the third sets codeCurrent_ and answers 1. Without any update, a
            // keyboard that is not current always answers 0.
            if (!codeCurrent_ && codeUpdates_ > 0) {
                if (pollsLeft_ == 0)
                    codeCurrent_ = true;
                else
                    --pollsLeft_;
            }
            reply[kbd::kReplyCodeUpdateDone] = codeCurrent_ ? 1 : 0;
            replied = 3;
            break;
        case kbd::kEnableMouse:
        case kbd::kDisableMouse:
            if (length != 4) return plat::ERROR_INVALID_PARAMETER;
            mouseEnabled_ = function == kbd::kEnableMouse;
            break;
        case kbd::kCodeUpdateMode:
            if (length != 4 || load16(data, 2) > 1) return plat::ERROR_INVALID_PARAMETER;
            // Value 0 holds the keys and value 1 frees them.
            keysHeld_ = load16(data, 2) == 0;
            break;
        case kbd::kDefineDoubleKeys: {
            if (length % 2 != 0 || length > 2 * kbd::kMaxDoubleKeyPairs) return plat::ERROR_INVALID_PARAMETER;
            // The old pairs are cleared only after the checks pass, and a length of 0 leaves no
            // pairs.
            doubleKeys_.clear();
            for (size_t i = 0; i < length; i += 2) doubleKeys_.emplace_back(data[2 + i], data[3 + i]);
            break;
        }
        case kbd::kSetLeds:
            // The LED value must fit in 4 bits.
            if (length != 3 || data[2] > 15) return plat::ERROR_INVALID_PARAMETER;
            leds_ = data[2];
            break;
        case kbd::kEnableKeyboard: {
            // The value is loaded before the length is checked, and a failed check returns before
            // enabled_ changes.
            const uint16_t value = load16(data, 2);
            if (length != 4 || value > 1) return plat::ERROR_INVALID_PARAMETER;
            enabled_ = value == 1;
            break;
        }
        case kbd::kSetKeyClick:
            if (length != 3 || data[2] > 2) return plat::ERROR_INVALID_PARAMETER;
            click_ = data[2];
            break;
        default:
            return kErrorInvalidFunction;
    }
    return 0;
}

void PosKeyboard::read(const File& file, const std::shared_ptr<plat::DeviceRequest>& request) {
    std::lock_guard guard(lock_);
    if (std::optional<InputEvent> event = input_.pop()) {
        // A read that had already ended gives the event back to the front of the queue, so the
        // order stays intact.
        if (!answerRead(*request, *event)) input_.pushFront(std::move(*event));
        return;
    }
    // The file pointer lets closed() find this file's reads later.
    input_.addRead({request, &file});
}

void PosKeyboard::cancel(const std::shared_ptr<plat::DeviceRequest>& request) {
    std::lock_guard guard(lock_);
    // removeRead fails for a read that was already answered, so no read is completed twice.
    if (input_.removeRead(request)) request->complete(plat::ERROR_OPERATION_ABORTED);
}

void PosKeyboard::closed(const File& file) {
    std::lock_guard guard(lock_);
    for (const auto& request : input_.removeReadsOf(&file)) request->complete(plat::ERROR_OPERATION_ABORTED);
}

simctl::Outcome PosKeyboard::deliver(InputEvent event) {
    // Answered under the lock, so a read is never answered twice nor after its file let it go.
    while (std::optional<KeyboardInputQueue::Read> read = input_.takeRead()) {
        if (answerRead(*read->request, event)) return simctl::Outcome::Delivered;
    }
    // push reports false when the queue was full and lost its oldest event.
    return input_.push(std::move(event)) ? simctl::Outcome::Queued : simctl::Outcome::QueuedDropped;
}

std::optional<simctl::Outcome> PosKeyboard::pressKey(uint8_t key, uint8_t shift) {
    // The range checks run before the lock is taken; a refused key counts nowhere.
    if (key == 0 || shift > 3) return std::nullopt;
    std::lock_guard guard(lock_);
    if (!enabled_) {
        // The disabled check applies to keys only; swipeCard delivers even while the keyboard is
        // disabled.
        ++ignored_;
        return simctl::Outcome::Ignored;
    }
    return deliver({kbd::InputKind::Key, {key, shift}});
}

std::optional<simctl::Outcome> PosKeyboard::swipeCard(std::span<const uint8_t> text) {
    if (text.empty() || text.size() > kbd::kMaxInputData) return std::nullopt;
    std::lock_guard guard(lock_);
    return deliver({kbd::InputKind::CardSwipe, {text.begin(), text.end()}});
}

PosKeyboard::State PosKeyboard::state() const {
    std::lock_guard guard(lock_);
    // The snapshot is taken under the lock and copies the vectors, so the caller's State stays
    // consistent while later requests change the keyboard.
    return {leds_,
            click_,
            enabled_,
            doubleKeys_,
            input_.size(),
            input_.waitingReads(),
            input_.dropped(),
            ignored_,
            mouseEnabled_,
            keysHeld_,
            codeCurrent_,
            codeUpdates_,
            image_,
            requests_};
}

}  // namespace sim
