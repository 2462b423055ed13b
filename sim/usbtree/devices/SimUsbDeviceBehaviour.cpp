/*
 * Builds the maker's device behaviours. attachSimUsbBehaviour walks a model's interfaces and gives
 * each admin, display, APA or flash interface a responder object. That object reads the value
 * bytes of the host's output reports and returns the input reports to answer with. The objects are
 * gathered into one Combined, whose describe and failCommands go to every part. Responders capture
 * their objects by plain this, so the returned Combined is what keeps them alive. simPosModeModel
 * maps a PC-mode keyboard model to its POS-mode model, and the last two functions build the input
 * reports a key press or a card swipe sends.
 */
#include "sim/usbtree/devices/SimUsbDeviceBehaviour.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "contracts/UsbDeviceProtocol.h"
#include "sim/usbtree/SimUsbModels.h"
#include "sim/usbtree/devices/SimApaDisplay.h"

namespace sim {

namespace {

using Report = SimHidInterface::Report;
using Reports = std::vector<Report>;

// Status bytes of the flash interface's answers, each sent as a report of kFlashStatusBytes value
// bytes.
constexpr uint8_t kFlashOk = 0x00;
constexpr uint8_t kFlashFailed = 0x80;
constexpr size_t kFlashStatusBytes = 8;
// Value length of the VFD's acknowledgements.
constexpr size_t kAnswerBytes = 8;

// The value array of an output report (after its id byte).
std::span<const uint8_t> valueOf(std::span<const uint8_t> output) {
    // An empty report is returned as is, since subspan(1) needs at least the id byte.
    return output.empty() ? output : output.subspan(1);
}

// Builds an input report of id 0 with `length` zero-filled value bytes and `bytes` at their front;
// answer({0x80}, 8) is 9 bytes: 00 80 00 00 00 00 00 00 00.
Report answer(std::initializer_list<uint8_t> bytes, size_t length) {
    Report r(1 + length, 0);
    std::copy(bytes.begin(), bytes.end(), r.begin() + 1);
    return r;
}

// The keyboard's mode sits in an atomic, the only state the responder and describe share.
class SimPosKeyboard : public SimUsbDeviceBehaviour {
  public:
    explicit SimPosKeyboard(bool posMode, std::function<void()> switched)
        : posMode_(posMode), switched_(std::move(switched)) {}
    void attach(const std::shared_ptr<SimHidInterface>& admin) {
        admin->setResponder([this](std::span<const uint8_t> output) {
            const auto v = valueOf(output);
            // Only a value starting with kSwitchToPos gets an answer; anything else gets none.
            if (v.empty() || v[0] != usbdev::kSwitchToPos) return Reports{};
            // A keyboard that was in the PC mode comes back on the bus in the POS mode.
            if (!posMode_.exchange(true) && switched_) switched_();
            // Every switch, even one to a keyboard already in the POS mode, is answered with the
            // POS mode; exchange lets switched_ run only on the first change from PC.
            return Reports{answer({usbdev::kMode, usbdev::kModePos}, usbdev::kAdminBytes)};
        });
    }
    std::string describe() const override {
        return std::string("mode ") + (posMode_.load() ? "pos" : "pc") + "\n";
    }

  private:
    std::atomic<bool> posMode_;
    const std::function<void()> switched_;
};

class SimVfd : public SimUsbDeviceBehaviour {
  public:
    void attach(const std::shared_ptr<SimHidInterface>& display) {
        display->setResponder([this](std::span<const uint8_t> output) {
            const auto v = valueOf(output);
            if (v.empty()) return Reports{};
            std::lock_guard guard(lock_);
            switch (v[0]) {
                case usbdev::kShowText: {
                    // Value layout: command, length, text. The length byte is capped by the bytes
                    // that follow it, so {kShowText, 10, 'h', 'i'} keeps "hi" (min(10, 4 - 2) =
                    // 2).
                    const size_t n = v.size() > 1 ? std::min<size_t>(v[1], v.size() - 2) : 0;
                    text_.assign(v.begin() + 2, v.begin() + 2 + static_cast<ptrdiff_t>(n));
                    break;
                }
                case usbdev::kClearDisplay:
                    text_.clear();
                    break;
                case usbdev::kDefineCharacter:
                    // A glyph is counted only when at least 2 + kVfdGlyphBytes value bytes
                    // arrived; its bytes are not kept.
                    if (v.size() >= 2 + usbdev::kVfdGlyphBytes) ++glyphs_;
                    break;
                default:
                    // Unknown commands get no answer.
                    return Reports{};
            }
            // Known commands are acknowledged with kDisplayDone followed by the command byte.
            return Reports{answer({usbdev::kDisplayDone, v[0]}, kAnswerBytes)};
        });
    }
    std::string describe() const override {
        std::lock_guard guard(lock_);
        return "text \"" + text_ + "\"\nglyphs " + std::to_string(glyphs_) + "\n";
    }

  private:
    mutable std::mutex lock_;
    std::string text_;
    int glyphs_ = 0;
};

// The flash interface of any of the maker's devices.
class SimFlash : public SimUsbDeviceBehaviour {
  public:
    void attach(const std::shared_ptr<SimHidInterface>& flash) {
        // The interface is held weakly inside its own responder, and is used only to change its
        // version after a reset.
        std::weak_ptr<SimHidInterface> weak = flash;
        flash->setResponder([this, weak](std::span<const uint8_t> output) {
            const auto v = valueOf(output);
            // v[2] is the kind and v[3] its sub-code; shorter values get no answer at all.
            if (v.size() < 4) return Reports{};
            std::lock_guard guard(lock_);
            const uint8_t kind = v[2], sub = v[3];
            if (v[0] == 0x04 && kind == 0x01) {  // erase
                // An erase starts the flash afresh: no records, no pending level.
                erased_ = true;
                records_ = 0;
                pendingLevel_ = -1;
            } else if (kind == 0x02 && v.size() >= 5 && v[4] == 0x00) {  // checksum {07 00 02 00 00 c1 c2}
                // A checksum succeeds only after an erase and at least one record. It marks the
                // flash good, but the version changes only at the reset.
                if (!erased_ || records_ == 0) return Reports{answer({kFlashFailed}, kFlashStatusBytes)};
                flashed_ = true;
            } else if (kind == 0x02) {  // a record
                if (!erased_) return Reports{answer({kFlashFailed}, kFlashStatusBytes)};
                // Only the first record after an erase sets the level, little-endian from value
                // bytes 5 and 6: 0x2A, 0x01 give 42 + 256 = 298.
                if (records_++ == 0 && v.size() >= 7) pendingLevel_ = v[5] | v[6] << 8;
            } else if (v[0] == 0x04 && kind == 0x00 && sub == 0x40) {  // reset: no answer
                ++resets_;
                // The level is applied only after a good checksum and a first record that carried
                // one. Every reset closes the flash again, so the next flash must erase anew.
                if (flashed_ && pendingLevel_ >= 0) {
                    level_ = pendingLevel_;
                    if (auto f = weak.lock()) f->setVersion(static_cast<uint16_t>(level_));
                }
                flashed_ = erased_ = false;
                return Reports{};
            } else {
                // Any other command is answered with a failure status.
                return Reports{answer({kFlashFailed}, kFlashStatusBytes)};
            }
            return Reports{answer({kFlashOk}, kFlashStatusBytes)};
        });
    }
    std::string describe() const override {
        std::lock_guard guard(lock_);
        // level prints as "-" until a reset has applied a flashed level.
        char text[96];
        std::snprintf(text, sizeof text, "flash records %d erased %d flashed %d resets %d level %s\n",
                      records_, erased_ ? 1 : 0, flashed_ ? 1 : 0, resets_,
                      level_ < 0 ? "-" : std::to_string(level_).c_str());
        return text;
    }

  private:
    mutable std::mutex lock_;
    bool erased_ = false;
    bool flashed_ = false;
    int records_ = 0;
    int resets_ = 0;
    int pendingLevel_ = -1;
    int level_ = -1;
};

// Gathers one device's behaviours; describe joins their lines in the order the interfaces were
// attached.
class Combined : public SimUsbDeviceBehaviour {
  public:
    std::vector<std::shared_ptr<SimUsbDeviceBehaviour>> parts;
    std::string describe() const override {
        std::string text;
        for (const auto& p : parts) text += p->describe();
        return text;
    }
    bool failCommands(int count, std::optional<uint8_t> command) override {
        bool any = false;
        // The call comes before ||, so every part is asked even after one took the failures; the
        // result is true if any part did.
        for (const auto& p : parts) any = p->failCommands(count, command) || any;
        return any;
    }
};

}  // namespace

const SimUsbModel* simPosModeModel(const SimUsbModel& model) {
    // Only vendor 0 models with product 0x46nn have a POS mode. For example, 0x4601 maps to
    // 0x4801, and the result is null when kSimUsbModels has no such model.
    if (model.vendorId != 0 || (model.productId & 0xFF00) != 0x4600) return nullptr;
    const auto pos = static_cast<uint16_t>(0x4800 | (model.productId & 0xFF));
    for (const SimUsbModel& m : kSimUsbModels)
        if (m.vendorId == 0 && m.productId == pos) return &m;
    return nullptr;
}

std::shared_ptr<SimUsbDeviceBehaviour> attachSimUsbBehaviour(
    const SimUsbModel& model, const std::vector<std::shared_ptr<SimHidInterface>>& hid,
    std::function<void()> switched) {
    auto all = std::make_shared<Combined>();
    for (size_t k = 0; k < hid.size() && k < model.interfaces.size(); ++k) {
        // Null entries are skipped, as are all interfaces of a model with a non-zero vendor id.
        if (!hid[k] || model.vendorId != 0) continue;  // the maker's devices only
        switch (model.interfaces[k].usage) {
            case usbdev::kAdminUsage: {
                // A model with a POS-mode counterpart is in the PC mode now; only such a keyboard
                // gets `switched`.
                const bool pcMode = simPosModeModel(model) != nullptr;
                auto kb =
                    std::make_shared<SimPosKeyboard>(!pcMode, pcMode ? switched : std::function<void()>{});
                kb->attach(hid[k]);
                all->parts.push_back(kb);
                break;
            }
            case usbdev::kDisplayUsage: {
                auto vfd = std::make_shared<SimVfd>();
                vfd->attach(hid[k]);
                all->parts.push_back(vfd);
                break;
            }
            case usbdev::kApaUsage: {
                auto apa = std::make_shared<SimApaDisplay>();
                apa->attach(hid[k]);
                all->parts.push_back(apa);
                break;
            }
            case usbdev::kFlashUsage: {
                auto flash = std::make_shared<SimFlash>();
                flash->attach(hid[k]);
                all->parts.push_back(flash);
                break;
            }
            default:
                // Interfaces of other usages get no responder of their own.
                break;
        }
    }
    // Null when no interface got a behaviour, e.g. for every model with a non-zero vendor id.
    if (all->parts.empty()) return nullptr;
    return all;
}

std::vector<uint8_t> simUsbKeyReport(uint8_t key, uint8_t shift) {
    // Value layout: kKey, key, shift, then zero padding up to kKeyboardBytes.
    std::vector<uint8_t> r(1 + usbdev::kKeyboardBytes, 0);
    r[1] = usbdev::kKey;
    r[2] = key;
    r[3] = shift;
    return r;
}

std::vector<std::vector<uint8_t>> simUsbSwipeReports(const std::string& tracks) {
    std::vector<std::vector<uint8_t>> reports;
    // Tracks longer than kMaxSwipe are cut. The do-while still sends one report, flagged last with
    // length 0, for an empty swipe.
    const std::string swipe = tracks.substr(0, usbdev::kMaxSwipe);
    size_t at = 0;
    do {
        // Each piece carries at most kMaxSwipePiece bytes after kSwipe, the last flag and its
        // length. With pieces of P bytes, 2P + 5 bytes go out as P, P and 5, and only the third is
        // flagged kSwipeLast.
        const size_t n = std::min(usbdev::kMaxSwipePiece, swipe.size() - at);
        std::vector<uint8_t> r(1 + usbdev::kReaderBytes, 0);
        r[1] = usbdev::kSwipe;
        r[2] = at + n >= swipe.size() ? usbdev::kSwipeLast : 0;
        r[3] = static_cast<uint8_t>(n);
        std::copy_n(swipe.begin() + static_cast<ptrdiff_t>(at), n, r.begin() + 4);
        reports.push_back(std::move(r));
        at += n;
    } while (at < swipe.size());
    return reports;
}

}  // namespace sim
