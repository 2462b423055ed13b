#include "sim/keyboard/PosKeyboard.h"

#include <cstring>

#include "contracts/DriverEnvelope.h"
#include "platform/base/WinError.h"
#include "platform/nt/StatusErrorTable.h"

namespace sim {

namespace {

constexpr size_t kEnvelopeSize = kDriverEnvelopeSize;
constexpr size_t kStatusOffset = kDriverEnvelopeStatusOffset;
constexpr size_t kDataOffset = kDriverEnvelopeDataOffset;
constexpr uint32_t kStatusSuccess = kbd::kStatusSuccess;

constexpr uint32_t kCodeBase = kbd::kRequestCodeBase;
constexpr uint32_t kFunctionMask = 0xFFFu << 2;

constexpr uint32_t kErrorInvalidFunction = nt::kErrorInvalidFunction;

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
    explicit File(std::shared_ptr<PosKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}

    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override { keyboard_->request(*this, request); }
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request) override { keyboard_->cancel(request); }
    uint32_t close() override {
        keyboard_->closed(*this);
        return 0;
    }

  private:
    std::shared_ptr<PosKeyboard> keyboard_;
};

uint32_t PosKeyboard::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    if (description_.openFails) return plat::ERROR_FILE_NOT_FOUND;
    file = std::make_unique<File>(shared_from_this());
    return 0;
}

void PosKeyboard::request(const File& file, const std::shared_ptr<plat::DeviceRequest>& request) {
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
    if (function == kbd::kReadInput) {
        read(file, request);
        return;
    }
    uint32_t returned = 0;
    const uint32_t error =
        answer(function, request->input().subspan(kDataOffset), request->output(), returned);
    request->complete(error, returned);
}

uint32_t PosKeyboard::answer(uint32_t function, std::span<const uint8_t> data, std::span<uint8_t> out,
                             uint32_t& returned) {
    const uint16_t length = load16(data, 0);
    std::lock_guard guard(lock_);
    switch (function) {
        case kbd::kQueryKeyboard: {
            std::span<uint8_t> reply = out.subspan(kDataOffset);
            store16(reply, 0, description_.keyboardId);
            store16(reply, 2, description_.variant);
            store16(reply, 4, description_.readerType);
            reply[6] = description_.ecLevel;
            returned = kDataOffset + 8;
            break;
        }
        case kbd::kQueryInput:
            store16(out, kDataOffset, static_cast<uint16_t>(input_.size()));
            returned = kDataOffset + 2;
            break;
        case kbd::kDefineDoubleKeys: {
            if (length % 2 != 0 || length > 2 * kbd::kMaxDoubleKeyPairs) return plat::ERROR_INVALID_PARAMETER;
            doubleKeys_.clear();
            for (size_t i = 0; i < length; i += 2) doubleKeys_.emplace_back(data[2 + i], data[3 + i]);
            returned = kDataOffset;
            break;
        }
        case kbd::kSetLeds:
            if (length != 3 || data[2] > 15) return plat::ERROR_INVALID_PARAMETER;
            leds_ = data[2];
            returned = kDataOffset;
            break;
        case kbd::kEnableKeyboard: {
            const uint16_t value = load16(data, 2);
            if (length != 4 || value > 1) return plat::ERROR_INVALID_PARAMETER;
            enabled_ = value == 1;
            returned = kDataOffset;
            break;
        }
        case kbd::kSetKeyClick:
            if (length != 3 || data[2] > 2) return plat::ERROR_INVALID_PARAMETER;
            click_ = data[2];
            returned = kDataOffset;
            break;
        default:
            return kErrorInvalidFunction;
    }
    storeStatus(out);
    return 0;
}

void PosKeyboard::read(const File& file, const std::shared_ptr<plat::DeviceRequest>& request) {
    std::lock_guard guard(lock_);
    if (std::optional<InputEvent> event = input_.pop()) {
        if (!answerRead(*request, *event)) input_.pushFront(std::move(*event));
        return;
    }
    input_.addRead({request, &file});
}

void PosKeyboard::cancel(const std::shared_ptr<plat::DeviceRequest>& request) {
    std::lock_guard guard(lock_);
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
    return input_.push(std::move(event)) ? simctl::Outcome::Queued : simctl::Outcome::QueuedDropped;
}

std::optional<simctl::Outcome> PosKeyboard::pressKey(uint8_t key, uint8_t shift) {
    if (key == 0 || shift > 3) return std::nullopt;
    std::lock_guard guard(lock_);
    if (!enabled_) {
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
    return {leds_,   click_, enabled_, doubleKeys_, input_.size(), input_.waitingReads(), input_.dropped(),
            ignored_};
}

}  // namespace sim
