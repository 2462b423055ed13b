// KeyboardSetup's code update: the file for the keyboard's EC level, sent whole, then the keyboard asked
// once a second from the window's timer until it has its code or the time is up; each build paces and
// ends it its own way.
#include <cstdio>
#include <span>
#include <vector>

#include "contracts/DriverEnvelope.h"
#include "contracts/KeyboardRequests.h"
#include "keyboard/kivtorva/KeyboardSetup.h"
#include "platform/base/WinError.h"

namespace torva {

namespace {

// One timer paced at 1 s; 15 ticks bound the NT builds' wait to about 15 seconds, and the Win98
// build checks it only while it waits for the update to finish.
constexpr uint64_t kTimerId = 1;
constexpr uint32_t kTimerPeriodMs = 1000;
constexpr uint16_t kMaxTicks = 15;

// A code-update file: its length word and at least nothing more, at most what a request holds.
constexpr long kMinCodeFile = 2;
constexpr long kMaxCodeFile = static_cast<long>(kbd::kMaxCodeUpdateFile);

}  // namespace

std::FILE* KeyboardSetup::openCodeUpdateFile() {
    // Only the file's own name is formatted: the root is a path, not a format.
    char leaf[16];
    // ecLevel_ 7 gives "KIV007.KBD"; even 255 takes 10 characters, which fit in 16.
    std::snprintf(leaf, sizeof leaf, "KIV%03d.KBD", ecLevel_);
    const std::string name = options_.root + "/bin/" + leaf;
    if (!vxd_) log_.write("Trying POS code update with", ": %s\n", name.c_str());
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        if (!vxd_) log_.write("No POS code update file.");
        return nullptr;
    }
    // A file a request cannot carry whole, or without its length word, is not sent at all.
    long size = -1;
    // When the seek fails, size stays -1 and the file is refused.
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    if (size < kMinCodeFile || size > kMaxCodeFile) {
        log_.write("Code update file refused: ", "%ld bytes\n", size);
        std::fclose(file);
        return nullptr;
    }
    return file;
}

uint32_t KeyboardSetup::SendCodeUpdate() {
    // Needs codeFile_ open; at most kMaxCodeFile bytes are read, and openCodeUpdateFile has
    // already refused larger files.
    std::vector<uint8_t> bytes(kMaxCodeFile);
    const size_t length = std::fread(bytes.data(), 1, bytes.size(), codeFile_);
    // The file is closed and cleared whatever send returns, so the destructor will not close it
    // again.
    std::fclose(codeFile_);
    codeFile_ = nullptr;
    if (length < static_cast<size_t>(kMinCodeFile)) return plat::ERROR_INVALID_DATA;
    // The first two bytes, the file's length word, are not sent: a 1,000-byte file sends 998
    // bytes.
    return send(kbd::kCodeUpdate, 0, std::span<const uint8_t>(bytes).subspan(2, length - 2));
}

bool KeyboardSetup::runCodeUpdate() {
    tick_ = 0;
    state_ = 0;
    // tick_ and state_ start again at 0; without a window or a timer nothing is sent and false is
    // returned.
    if (window_ == 0 || plat::setTimer(window_, kTimerId, kTimerPeriodMs) == 0) return false;
    timerRunning_ = true;
    plat::Msg msg{};
    while (plat::getMessage(msg)) plat::dispatchMessage(msg);
    return true;
}

void KeyboardSetup::stopTimer() {
    // killTimer runs once, so stopTimer may be called again without harm.
    if (timerRunning_) plat::killTimer(window_, kTimerId);
    timerRunning_ = false;
}

void KeyboardSetup::endLoop() {
    plat::postQuitMessage(0);
}

void KeyboardSetup::onTimer() {
    // A WM_TIMER still queued after the timer stopped is ignored.
    if (!timerRunning_) return;
    switch (options_.build) {
        case Build::Win2000:
            onTimerWin2000();
            break;
        case Build::Nt4:
            onTimerNt4();
            break;
        case Build::Win98:
            onTimerWin98();
            break;
    }
    // Counts only the ticks that were handled.
    ++ticksSeen_;
}

void KeyboardSetup::onTimerWin2000() {
    ++tick_;
    log_.write("WM_TIMER: ", "TimerCount %d\n", tick_);
    // The limit counts from the first tick, the one that sent the file, so tick 16 ends the
    // update.
    if (tick_ > kMaxTicks) {
        log_.write("Code update timed out\n");
        stopTimer();
        enableKeyboard();
        endLoop();
        return;
    }
    log_.write(" CodeUpdateState", " %d: TimerCount %d\n", state_, tick_);
    switch (state_) {
        case 0:
            // The file goes once, on tick 1; later ticks in state 0 do nothing.
            if (tick_ != 1) break;
            if (SendCodeUpdate() == kRequestDone) {
                log_.write(" Start Code Update: ", "TimerCount %d\n", tick_);
                state_ = 1;
            } else {
                log_.write(" Code update failed\n");
                enableKeyboard();
                stopTimer();
                endLoop();
            }
            break;
        case 1:
            if (send(kbd::kQueryCodeUpdate) == kRequestDone) {
                log_.write(" QueryUpdate Success: ", "TimerCount %d\n", tick_);
                // The query's answer is read from reply_ past the envelope's header.
                if (reply_[kDriverEnvelopeDataOffset + kbd::kReplyCodeUpdateDone] == 1) {
                    log_.write(" Code Update Done.\n");
                    state_ = 2;
                } else {
                    log_.write(" Code Update NOT Complete yet.\n");
                }
            } else {
                log_.write(" QueryUpdate Failed: ", "TimerCount %d\n", tick_);
                // A failed query goes to state 4, which the default case ends on the next tick.
                state_ = 4;
            }
            break;
        // A typical run: file sent on tick 1, done seen on tick 3, click and LEDs on tick 4, then
        // on tick 5 the timer stops, the keyboard is enabled and the loop ends.
        case 2:
            setClickAndLeds();
            state_ = 3;
            break;
        default:
            stopTimer();
            enableKeyboard();
            endLoop();
            break;
    }
}

void KeyboardSetup::onTimerNt4() {
    ++tick_;
    if (tick_ > kMaxTicks) {
        log_.write("Code update timed out\n");
        stopTimer();
        enableKeyboard();
        endLoop();
        return;
    }
    switch (state_) {
        case 0:
            if (tick_ != 1) break;
            if (SendCodeUpdate() == kRequestDone) {
                log_.write("Start Code Update\n");
                state_ = 1;
            } else {
                log_.write("Code update failed\n");
                enableKeyboard();
                stopTimer();
                endLoop();
            }
            break;
        case 1:
            // Here a failed query keeps state 1, and the wait goes on until the timeout.
            if (send(kbd::kQueryCodeUpdate) == kRequestDone &&
                reply_[kDriverEnvelopeDataOffset + kbd::kReplyCodeUpdateDone] == 1) {
                log_.write("Code Update Done.\n");
                state_ = 2;
            }
            break;
        case 2:
            setClickAndLeds();
            state_ = 3;
            break;
        default:
            log_.write("Code update completed\n");
            stopTimer();
            enableKeyboard();
            endLoop();
            break;
    }
}

void KeyboardSetup::onTimerWin98() {
    ++tick_;
    switch (state_) {
        case 0:
            if (tick_ != 1) break;
            if (SendCodeUpdate() == kRequestDone) {
                log_.write("Start Code Update\n");
                state_ = 1;
            } else {
                stopTimer();
                log_.write("Code update failed\n");
                endLoop();
            }
            break;
        case 1:
            // The VxD's reply is the whole buffer, so the done flag is read from offset 0 of the
            // data.
            send(kbd::kQueryCodeUpdate);
            if (reply_[kbd::kReplyCodeUpdateDone] == 1) {
                state_ = 2;
            } else if (tick_ > kMaxTicks) {
                stopTimer();
                send(kbd::kCodeUpdateMode, 1);
                log_.write("Code update timed out\n");
                send(kbd::kEnableKeyboard, 1);
                endLoop();
            }
            break;
        case 2:
            // This build enables the keyboard in state 2 and sends kCodeUpdateMode with value 1 on
            // the following tick.
            send(kbd::kEnableKeyboard, 1);
            state_ = 3;
            break;
        default:
            stopTimer();
            send(kbd::kCodeUpdateMode, 1);
            log_.write("Code update completed\n");
            endLoop();
            break;
    }
}

}  // namespace torva
