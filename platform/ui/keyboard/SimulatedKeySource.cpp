/*
 * Press and inject both feed one mutex-guarded queue through queue, which flips the Caps Lock
 * toggle on each Caps Lock key-down and wakes readers blocked in nextStroke; interrupt wakes them
 * with no stroke, and injected strokes are also kept apart for tests to read.
 */
#include "platform/ui/keyboard/SimulatedKeySource.h"

#include <chrono>

#include "platform/ui/keyboard/KeyboardHook.h"

namespace plat {

bool SimulatedKeySource::nextStroke(KeyStroke& out, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    // Only an interrupt during this wait ends it early; a count change from before the call does
    // not.
    const size_t interrupts = interrupts_;
    ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return !strokes_.empty() || interrupts_ != interrupts; });
    // On timeout or interrupt with nothing queued, out is left untouched.
    if (strokes_.empty()) return false;
    out = strokes_.front();
    strokes_.pop_front();
    return true;
}

void SimulatedKeySource::interrupt() {
    {
        std::lock_guard lock(mutex_);
        ++interrupts_;
    }
    ready_.notify_all();
}

bool SimulatedKeySource::capsLockToggled() {
    std::lock_guard lock(mutex_);
    return capsLock_;
}

bool SimulatedKeySource::inject(const KeyStroke& stroke) {
    {
        std::lock_guard lock(mutex_);
        injected_.push_back(stroke);
    }
    queue(stroke);
    return true;
}

void SimulatedKeySource::press(const KeyStroke& stroke) {
    queue(stroke);
}

void SimulatedKeySource::setCapsLockToggled(bool on) {
    std::lock_guard lock(mutex_);
    capsLock_ = on;
}

std::vector<KeyStroke> SimulatedKeySource::injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
}

void SimulatedKeySource::queue(const KeyStroke& stroke) {
    {
        std::lock_guard lock(mutex_);
        // Key-up is ignored, so one down-then-up flips the toggle once.
        if (stroke.virtualKey == VK_CAPITAL && !stroke.up) capsLock_ = !capsLock_;
        strokes_.push_back(stroke);
    }
    ready_.notify_all();
}

}  // namespace plat
