/*
 * Serves a simulator's control device. Each opened file answers ioctl requests that inject keys
 * and card swipes into the planar or USB keyboard, drive and query devices on SIO cards, and
 * inspect or change a serial PTY drawer. open builds a File that copies the device's shared
 * pointers at that moment. ioctl hands the request's code, input and output to answer. answer
 * reads a fixed-layout record with memcpy, checks reserved bytes and output room, finds the
 * target, calls it and stores a result record. The request is then completed with a Windows-style
 * error (0 for success) and the count of bytes written.
 */
#include "sim/control/SimControlDevice.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "contracts/SioDeviceProtocol.h"
#include "platform/base/WinError.h"
#include "platform/nt/StatusErrorTable.h"

namespace sim {

namespace {

// Fails only when the input is shorter than the record; longer input is accepted and its extra
// bytes are ignored. memcpy lets the record come from any byte alignment.
template <class Record>
bool loadRecord(std::span<const uint8_t> input, Record& record) {
    if (input.size() < sizeof record) return false;
    std::memcpy(&record, input.data(), sizeof record);
    return true;
}

// Writes without checking the span's size, so every caller must check the output room before
// calling; returns the byte count for the request's returned value.
template <class Record>
uint32_t storeRecord(std::span<uint8_t> output, const Record& record) {
    std::memcpy(output.data(), &record, sizeof record);
    return sizeof record;
}

// Packs a keyboard's state into the fixed control record, clamping each variable-size value to its
// field.
simctl::KeyboardState stateRecord(const PosKeyboard::State& state) {
    simctl::KeyboardState record{};
    record.leds = state.leds;
    record.click = state.click;
    record.enabled = state.enabled ? 1 : 0;
    // Only the first kMaxDoubleKeyPairs pairs fit; later pairs are left out, and doubleKeyPairs
    // reports the copied count.
    const size_t pairs = std::min(state.doubleKeys.size(), simctl::kMaxDoubleKeyPairs);
    record.doubleKeyPairs = static_cast<uint8_t>(pairs);
    record.queued = static_cast<uint16_t>(state.queued);
    // Clamped rather than truncated, so 70000 waiting reads reports 65535.
    record.waitingReads = static_cast<uint16_t>(std::min<size_t>(state.waitingReads, 0xFFFF));
    record.dropped = state.dropped;
    record.ignored = state.ignored;
    record.mouseEnabled = state.mouseEnabled ? 1 : 0;
    record.keysHeld = state.keysHeld ? 1 : 0;
    record.codeCurrent = state.codeCurrent ? 1 : 0;
    record.codeUpdates = state.codeUpdates;
    record.imageLength = static_cast<uint16_t>(std::min<size_t>(state.image.size(), 0xFFFF));
    // With no requests recorded the field is 0.
    record.lastRequest = state.requests.empty() ? 0 : state.requests.back();
    // Pairs are flattened in order: pair i fills slots 2i (first) and 2i+1 (second).
    for (size_t i = 0; i < pairs; ++i) {
        record.doubleKeys[2 * i] = state.doubleKeys[i].first;
        record.doubleKeys[2 * i + 1] = state.doubleKeys[i].second;
    }
    return record;
}

using sio::SioChange;
using sio::SioDeviceSet;

// The build fails if the control text limit and the protocol's display text limit diverge. It also
// fails if the drawer model's number differs between the two enums, since sioStateRecord stores
// the device model by plain cast.
static_assert(simctl::kMaxSioText == siodev::kMaxDisplayText);
static_assert(static_cast<uint8_t>(simctl::SioModel::Drawer) ==
              static_cast<uint8_t>(sio::SioDeviceModel::Drawer));

// The place's reserved byte is 0 and its card a card number: the set's card index, or nothing.
std::optional<size_t> cardIndex(const simctl::SioPlace& place) {
    // Card numbers are 1-based: card 3 gives index 2, and card 0 gives no index.
    if (place.reserved != 0 || place.card == 0) return std::nullopt;
    return place.card - 1u;
}

// Reserved bytes of a request record are 0.
template <size_t N>
bool cleared(const uint8_t (&reserved)[N]) {
    return std::all_of(std::begin(reserved), std::end(reserved), [](uint8_t b) { return b == 0; });
}

// A hand's answer: the outcome record, or the error.
uint32_t handAnswer(const SioDeviceSet::HandResult& result, std::span<uint8_t> output, uint32_t& returned) {
    // The miss is checked before the outcome, so a missing device or wrong model never writes a
    // result record.
    switch (result.miss) {
        case SioDeviceSet::HandResult::Miss::NoDevice:
            return plat::ERROR_DEVICE_NOT_CONNECTED;
        case SioDeviceSet::HandResult::Miss::WrongModel:
            return plat::ERROR_NOT_SUPPORTED;
        case SioDeviceSet::HandResult::Miss::None:
            break;
    }
    // Unchanged is the default, kept when the set reports Unchanged. Refused becomes
    // ERROR_INVALID_PARAMETER with nothing written.
    simctl::SioOutcome outcome = simctl::SioOutcome::Unchanged;
    switch (result.outcome) {
        case SioChange::Outcome::Refused:
            return plat::ERROR_INVALID_PARAMETER;
        case SioChange::Outcome::Sent:
            outcome = simctl::SioOutcome::Sent;
            break;
        case SioChange::Outcome::Kept:
            outcome = simctl::SioOutcome::Kept;
            break;
        case SioChange::Outcome::KeptDropped:
            outcome = simctl::SioOutcome::KeptDropped;
            break;
        case SioChange::Outcome::Unchanged:
            break;
    }
    // Output room for SioResult was checked by sioCard before the set was called.
    returned = storeRecord(output, simctl::SioResult{static_cast<uint32_t>(outcome)});
    return 0;
}

// Counts are 64-bit in the report but 32-bit in the record, so each keeps only its low 32 bits: a
// count of 2^32 + 5 reads as 5.
simctl::SioDeviceState sioStateRecord(const SioDeviceSet::Report& r) {
    const auto low = [](uint64_t count) { return static_cast<uint32_t>(count); };
    simctl::SioDeviceState record{};
    record.model = static_cast<uint8_t>(r.model);
    record.identified = r.device.identified ? 1 : 0;
    record.connected = r.connected ? 1 : 0;
    record.plugged = r.plugged ? 1 : 0;
    record.framesReceived = low(r.link.framesReceived);
    record.hostFaults = low(r.link.hostFaults);
    record.inSequence = low(r.link.inSequence);
    record.hostRepeats = low(r.link.hostRepeats);
    record.rejects = low(r.link.rejects);
    record.powerOnResets = low(r.link.powerOnResets);
    record.dataSent = low(r.link.dataSent);
    record.resends = low(r.link.resends);
    record.acknowledged = low(r.link.acknowledged);
    record.identifies = low(r.device.identifies);
    record.malformed = low(r.device.malformed);
    record.keysPressed = low(r.keyboard.pressed);
    record.keysDropped = low(r.keyboard.dropped);
    record.keysWaiting = static_cast<uint16_t>(std::min<size_t>(r.keyboard.waiting, 0xFFFF));
    // The display text is cut to the record's text buffer. The record starts zeroed, so bytes past
    // textLength stay 0.
    const size_t textLength = std::min(r.display.text.size(), sizeof record.text);
    record.textLength = static_cast<uint8_t>(textLength);
    std::memcpy(record.text, r.display.text.data(), textLength);
    record.textsShown = low(r.display.shown);
    record.printerFlags = r.printer.flags;
    record.bytesPrinted = r.printer.printed;
    record.drawerOpens = low(r.drawer.opens);
    record.drawerOpen = r.drawer.open ? 1 : 0;
    // Counts the printed bytes that kQuerySioDevice appends right after this record.
    record.printedLength = static_cast<uint16_t>(r.lastPrinted.size());
    return record;
}

}  // namespace

// A per-open handle holding its own copy of the device's targets. setSerialDrawer calls made after
// open do not reach an existing File.
class SimControlDevice::File : public plat::DeviceFile {
  public:
    explicit File(const SimControlDevice& device)
        : planar_(device.planar_),
          usb_(device.usb_),
          sio_(device.sio_),
          serialDrawer_(device.serialDrawer_),
          serialDrawerPort_(device.serialDrawerPort_) {}

    // Every request is completed here, before ioctl returns. On any error `returned` is still 0,
    // since only success paths set it.
    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        uint32_t returned = 0;
        const uint32_t error = answer(request->code(), request->input(), request->output(), returned);
        request->complete(error, returned);
    }

  private:
    // Dispatches on the control code. Each case validates its input record and output room,
    // returning ERROR_INVALID_PARAMETER before touching any device.
    uint32_t answer(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                    uint32_t& returned) const {
        switch (code) {
            // The reserved byte must be 0, and room for InjectResult is checked before the
            // keyboard is looked up.
            case simctl::kInjectKey: {
                simctl::InjectKey key{};
                if (!loadRecord(input, key) || key.reserved != 0 ||
                    output.size() < sizeof(simctl::InjectResult))
                    return plat::ERROR_INVALID_PARAMETER;
                PosKeyboard* keyboard = nullptr;
                if (const uint32_t error = find(key.keyboard, keyboard)) return error;
                const auto outcome = keyboard->pressKey(key.key, key.shift);
                // An empty outcome from pressKey means the keyboard rejected the key or shift.
                if (!outcome) return plat::ERROR_INVALID_PARAMETER;
                returned = storeRecord(output, simctl::InjectResult{static_cast<uint32_t>(*outcome)});
                return 0;
            }
            // A variable-length request: a header of kSwipeHeaderSize bytes, followed by `length`
            // bytes of card data.
            case simctl::kInjectSwipe: {
                if (input.size() < simctl::kSwipeHeaderSize || output.size() < sizeof(simctl::InjectResult))
                    return plat::ERROR_INVALID_PARAMETER;
                const uint8_t which = input[0];
                uint16_t length = 0;
                // The length field is read with memcpy at its offset in InjectSwipe, since the
                // input bytes need not be aligned.
                std::memcpy(&length, input.data() + offsetof(simctl::InjectSwipe, length), sizeof length);
                // Byte 1 must be 0, and the input must hold the header plus all card bytes: with
                // length 40 the input needs kSwipeHeaderSize + 40 bytes.
                if (input[1] != 0 || input.size() < simctl::kSwipeHeaderSize + length)
                    return plat::ERROR_INVALID_PARAMETER;
                PosKeyboard* keyboard = nullptr;
                if (const uint32_t error = find(which, keyboard)) return error;
                // Only the declared card bytes are passed on; any input past them is ignored.
                const auto outcome = keyboard->swipeCard(input.subspan(simctl::kSwipeHeaderSize, length));
                if (!outcome) return plat::ERROR_INVALID_PARAMETER;
                returned = storeRecord(output, simctl::InjectResult{static_cast<uint32_t>(*outcome)});
                return 0;
            }
            case simctl::kQueryKeyboard: {
                simctl::KeyboardQuery query{};
                if (!loadRecord(input, query) || output.size() < sizeof(simctl::KeyboardState))
                    return plat::ERROR_INVALID_PARAMETER;
                PosKeyboard* keyboard = nullptr;
                if (const uint32_t error = find(query.keyboard, keyboard)) return error;
                returned = storeRecord(output, stateRecord(keyboard->state()));
                return 0;
            }
            case simctl::kPressSioKey: {
                simctl::SioKey key{};
                // sioCard then checks the place and room for SioResult before the set is called;
                // handAnswer turns the set's result into the error or the outcome record.
                if (!loadRecord(input, key) || !cleared(key.reserved)) return plat::ERROR_INVALID_PARAMETER;
                size_t card = 0;
                if (const uint32_t error = sioCard(key.place, output, sizeof(simctl::SioResult), card))
                    return error;
                return handAnswer(sio_->pressKey(card, key.place.port, key.place.address, key.key, key.shift),
                                  output, returned);
            }
            case simctl::kCloseSioDrawer: {
                simctl::SioPlace place{};
                // SioPlace is the whole input, and its reserved byte is checked inside cardIndex.
                if (!loadRecord(input, place)) return plat::ERROR_INVALID_PARAMETER;
                size_t card = 0;
                if (const uint32_t error = sioCard(place, output, sizeof(simctl::SioResult), card))
                    return error;
                return handAnswer(sio_->closeDrawer(card, place.port, place.address), output, returned);
            }
            case simctl::kSetSioPrinterFlags: {
                simctl::SioPrinterFlags flags{};
                if (!loadRecord(input, flags) || !cleared(flags.reserved))
                    return plat::ERROR_INVALID_PARAMETER;
                size_t card = 0;
                if (const uint32_t error = sioCard(flags.place, output, sizeof(simctl::SioResult), card))
                    return error;
                return handAnswer(
                    sio_->setPrinterFlags(card, flags.place.port, flags.place.address, flags.flags), output,
                    returned);
            }
            case simctl::kFailSioPrinterUnits: {
                simctl::SioPrinterFailures failures{};
                // Only the place's reserved byte is checked; the count is passed to the set as
                // given.
                if (!loadRecord(input, failures) || failures.place.reserved != 0)
                    return plat::ERROR_INVALID_PARAMETER;
                size_t card = 0;
                if (const uint32_t error = sioCard(failures.place, output, sizeof(simctl::SioResult), card))
                    return error;
                return handAnswer(
                    sio_->failPrinterUnits(card, failures.place.port, failures.place.address, failures.count),
                    output, returned);
            }
            case simctl::kSetSioScript: {
                simctl::SioScript in{};
                constexpr uint8_t kKnownFlags = simctl::kScriptSilent | simctl::kScriptDmAtStart;
                // Unknown flag bits, nonzero reserved bytes and a zero resendMs are all rejected.
                if (!loadRecord(input, in) || (in.flags & ~kKnownFlags) != 0 || !cleared(in.reserved) ||
                    in.resendMs == 0)
                    return plat::ERROR_INVALID_PARAMETER;
                size_t card = 0;
                if (const uint32_t error = sioCard(in.place, output, sizeof(simctl::SioResult), card))
                    return error;
                const sim::sio::LinkScript script{.silent = (in.flags & simctl::kScriptSilent) != 0,
                                                  .dmAtStart = (in.flags & simctl::kScriptDmAtStart) != 0,
                                                  .ackDelayMs = in.ackDelayMs,
                                                  .loseHostFrames = in.loseHostFrames,
                                                  .loseAnswers = in.loseAnswers,
                                                  .duplicateAnswers = in.duplicateAnswers,
                                                  .corruptHostFrames = in.corruptHostFrames,
                                                  .resendMs = in.resendMs};
                // false means no device at that port and address. Success always reports Sent,
                // whether or not the script differs from the previous one.
                if (!sio_->setScript(card, in.place.port, in.place.address, script))
                    return plat::ERROR_DEVICE_NOT_CONNECTED;
                returned =
                    storeRecord(output, simctl::SioResult{static_cast<uint32_t>(simctl::SioOutcome::Sent)});
                return 0;
            }
            case simctl::kSetSioPower: {
                simctl::SioPower in{};
                if (!loadRecord(input, in) || !cleared(in.reserved)) return plat::ERROR_INVALID_PARAMETER;
                size_t card = 0;
                if (const uint32_t error = sioCard(in.place, output, sizeof(simctl::SioResult), card))
                    return error;
                std::optional<bool> changed;
                // Unknown action values are rejected, but only after sioCard has passed.
                switch (static_cast<simctl::SioPowerAction>(in.action)) {
                    case simctl::SioPowerAction::Cycle:
                        // A false result from powerCycle leaves `changed` empty, which then
                        // reports ERROR_DEVICE_NOT_CONNECTED.
                        if (sio_->powerCycle(card, in.place.port, in.place.address)) changed = true;
                        break;
                    case simctl::SioPowerAction::Unplug:
                    case simctl::SioPowerAction::Replug:
                        // The action byte picks the plug state: Replug passes true, Unplug passes
                        // false. The call's result becomes `changed`.
                        changed = sio_->setPlugged(
                            card, in.place.port, in.place.address,
                            in.action == static_cast<uint8_t>(simctl::SioPowerAction::Replug));
                        break;
                    default:
                        return plat::ERROR_INVALID_PARAMETER;
                }
                if (!changed) return plat::ERROR_DEVICE_NOT_CONNECTED;
                // true reports Sent, false reports Unchanged.
                const auto outcome = *changed ? simctl::SioOutcome::Sent : simctl::SioOutcome::Unchanged;
                returned = storeRecord(output, simctl::SioResult{static_cast<uint32_t>(outcome)});
                return 0;
            }
            case simctl::kQuerySioDevice: {
                simctl::SioQuery query{};
                // printed asks for up to that many bytes of the last printout and may not exceed
                // kMaxSioPrinted.
                if (!loadRecord(input, query) || query.reserved != 0 ||
                    query.printed > simctl::kMaxSioPrinted)
                    return plat::ERROR_INVALID_PARAMETER;
                size_t card = 0;
                // The output must hold the state record plus `printed` bytes: printed 100 needs
                // sizeof(SioDeviceState) + 100.
                if (const uint32_t error =
                        sioCard(query.place, output, sizeof(simctl::SioDeviceState) + query.printed, card))
                    return error;
                const auto report = sio_->report(card, query.place.port, query.place.address, query.printed);
                if (!report) return plat::ERROR_DEVICE_NOT_CONNECTED;
                returned = storeRecord(output, sioStateRecord(*report));
                // The printout follows the record directly, and `returned` counts both parts.
                std::copy(report->lastPrinted.begin(), report->lastPrinted.end(), output.begin() + returned);
                returned += static_cast<uint32_t>(report->lastPrinted.size());
                return 0;
            }
            case simctl::kQuerySerialDrawer:
                // The output room is checked before the drawer's presence, and the input is not
                // read.
                if (output.size() < sizeof(simctl::SerialDrawerState)) return plat::ERROR_INVALID_PARAMETER;
                if (!serialDrawer_) return plat::ERROR_DEVICE_NOT_CONNECTED;
                returned = storeRecord(output, serialDrawerRecord());
                return 0;
            case simctl::kSetSerialDrawer: {
                simctl::SerialDrawerChange change{};
                if (!loadRecord(input, change) || !cleared(change.reserved) ||
                    output.size() < sizeof(simctl::SerialDrawerResult))
                    return plat::ERROR_INVALID_PARAMETER;
                // A missing serial drawer is reported only after the change record has passed its
                // checks.
                if (!serialDrawer_) return plat::ERROR_DEVICE_NOT_CONNECTED;
                bool changed = false;
                if (const uint32_t error = changeSerialDrawer(change, changed)) return error;
                const auto outcome =
                    changed ? simctl::SerialDrawerOutcome::Done : simctl::SerialDrawerOutcome::Unchanged;
                returned = storeRecord(output, simctl::SerialDrawerResult{static_cast<uint32_t>(outcome)});
                return 0;
            }
            default:
                // Unknown codes get the invalid-function error rather than
                // ERROR_INVALID_PARAMETER.
                return nt::kErrorInvalidFunction;
        }
    }

    // Requires serialDrawer_ to be set; both callers check it first.
    simctl::SerialDrawerState serialDrawerRecord() const {
        PtyDrawer& d = *serialDrawer_;
        simctl::SerialDrawerState record{};
        record.port = serialDrawerPort_;
        record.delayMs = d.delayMs();
        record.status = d.status();
        record.muted = d.muted() ? 1 : 0;
        // Drawers are numbered 1 and 2 but stored at indexes 0 and 1, each as a present bit and an
        // open bit.
        for (int drawer : {1, 2}) {
            record.drawer[drawer - 1] =
                static_cast<uint8_t>((d.isPresent(drawer) ? simctl::kDrawerPresent : 0) |
                                     (d.isOpen(drawer) ? simctl::kDrawerOpen : 0));
        }
        record.bytesReceived = static_cast<uint32_t>(d.received().size());
        const std::string& path = d.devicePath();
        // At most size - 1 bytes are copied into the zeroed record, so the path always ends in a 0
        // byte; longer paths are cut.
        std::memcpy(record.path, path.data(), std::min(path.size(), sizeof record.path - 1));
        return record;
    }

    // A hand on the serial drawer: 0 with `changed`, or ERROR_INVALID_PARAMETER for a wrong record.
    uint32_t changeSerialDrawer(const simctl::SerialDrawerChange& change, bool& changed) const {
        PtyDrawer& d = *serialDrawer_;
        using Action = simctl::SerialDrawerAction;
        const auto action = static_cast<Action>(change.action);
        // Close, Unplug and Plug need drawer 1 or 2; every other action needs drawer 0.
        const bool forDrawer = action == Action::Close || action == Action::Unplug || action == Action::Plug;
        if (forDrawer ? (change.drawer != 1 && change.drawer != 2) : change.drawer != 0)
            return plat::ERROR_INVALID_PARAMETER;
        // delayMs must be 0 unless the action is SetDelay.
        if (action != Action::SetDelay && change.delayMs != 0) return plat::ERROR_INVALID_PARAMETER;
        switch (action) {
            case Action::Close:
                // `changed` is read before the call, so closing an already closed drawer reports
                // unchanged; closeByHand is still called.
                changed = d.isOpen(change.drawer);
                d.closeByHand(change.drawer);
                return 0;
            case Action::Unplug:
            case Action::Plug:
                // Plugging a present drawer, or unplugging an absent one, reports unchanged.
                changed = d.isPresent(change.drawer) != (action == Action::Plug);
                d.setPresent(change.drawer, action == Action::Plug);
                return 0;
            case Action::Mute:
            case Action::Unmute:
                changed = d.muted() != (action == Action::Mute);
                d.setMuted(action == Action::Mute);
                return 0;
            case Action::SetDelay:
                // A delay above kMaxSerialDrawerDelayMs is rejected before anything changes.
                if (change.delayMs > simctl::kMaxSerialDrawerDelayMs) return plat::ERROR_INVALID_PARAMETER;
                changed = d.delayMs() != change.delayMs;
                d.setDelayMs(change.delayMs);
                return 0;
        }
        // An action value outside the enum that passes the drawer and delay checks reaches this
        // line.
        return plat::ERROR_INVALID_PARAMETER;
    }

    // Where an SIO request goes: `card` from its place, or why it cannot go (a bad place or no room
    // for a `needed`-byte answer: ERROR_INVALID_PARAMETER; a terminal without SIO cards:
    // ERROR_DEVICE_NOT_CONNECTED).
    uint32_t sioCard(const simctl::SioPlace& place, std::span<uint8_t> output, size_t needed,
                     size_t& card) const {
        const auto index = cardIndex(place);
        if (!index || output.size() < needed) return plat::ERROR_INVALID_PARAMETER;
        if (!sio_) return plat::ERROR_DEVICE_NOT_CONNECTED;
        card = *index;
        return 0;
    }

    // Only the Planar and Usb values are valid. A valid value whose keyboard pointer is null gets
    // ERROR_DEVICE_NOT_CONNECTED.
    uint32_t find(uint8_t which, PosKeyboard*& keyboard) const {
        if (which == static_cast<uint8_t>(simctl::Keyboard::Planar)) {
            keyboard = planar_.get();
        } else if (which == static_cast<uint8_t>(simctl::Keyboard::Usb)) {
            keyboard = usb_.get();
        } else {
            return plat::ERROR_INVALID_PARAMETER;
        }
        return keyboard ? 0 : plat::ERROR_DEVICE_NOT_CONNECTED;
    }

    // Const copies taken when the file opens; they keep their targets alive for the file's
    // lifetime.
    const std::shared_ptr<PosKeyboard> planar_;
    const std::shared_ptr<PosKeyboard> usb_;
    const std::shared_ptr<sio::SioDeviceSet> sio_;
    const std::shared_ptr<PtyDrawer> serialDrawer_;
    const uint32_t serialDrawerPort_;
};

SimControlDevice::SimControlDevice(std::shared_ptr<PosKeyboard> planar, std::shared_ptr<PosKeyboard> usb,
                                   std::shared_ptr<sio::SioDeviceSet> sio)
    : planar_(std::move(planar)), usb_(std::move(usb)), sio_(std::move(sio)) {}

// Only files opened after this call see the new drawer and port.
void SimControlDevice::setSerialDrawer(std::shared_ptr<PtyDrawer> drawer, uint32_t port) {
    serialDrawer_ = std::move(drawer);
    serialDrawerPort_ = port;
}

// Ignores the open parameters and always succeeds.
uint32_t SimControlDevice::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    file = std::make_unique<File>(*this);
    return 0;
}

}  // namespace sim
