// A keyboard played by a test or by nobody: strokes arrive only when a test presses keys or a program
// injects them. The toggle of Caps Lock starts as the test sets it and flips on every Caps Lock press.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/ui/keyboard/KeySource.h"

namespace plat {

class SimulatedKeySource final : public KeySource {
  public:
    bool nextStroke(KeyStroke& out, uint32_t timeoutMs) override;
    void interrupt() override;
    bool capsLockToggled() override;
    bool inject(const KeyStroke& stroke) override;

    // A key pressed or let go on the simulated keyboard.
    void press(const KeyStroke& stroke);
    void setCapsLockToggled(bool on);
    // The strokes programs injected, in order (what the keyboard itself sent is not among them).
    std::vector<KeyStroke> injected() const;

  private:
    void queue(const KeyStroke& stroke);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<KeyStroke> strokes_;
    std::vector<KeyStroke> injected_;
    bool capsLock_ = false;
    size_t interrupts_ = 0;
};

}  // namespace plat
