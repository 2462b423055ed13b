// The terminal's own keyboard through the kernel's event devices (libevdev): the first device under
// /dev/input that has letter keys and Caps Lock and that this process's user may read. Key events become
// strokes with the home platform's scan codes (set 1) and virtual keys (EvdevKeyTable.h); a key the table
// does not know keeps its scan code with virtual key 0. The Caps Lock toggle is the keyboard's LED; a
// Caps Lock press a program injects also switches the LED when the device may be written.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/UniqueFd.h"
#include "platform/ui/keyboard/KeySource.h"

struct libevdev;

namespace plat {

class EvdevKeySource final : public KeySource {
  public:
    // The first readable keyboard, or null when there is none.
    static std::unique_ptr<EvdevKeySource> openSystemKeyboard();
    // Takes an opened event device; null when it is no keyboard.
    static std::unique_ptr<EvdevKeySource> fromDevice(UniqueFd fd);
    ~EvdevKeySource() override;

    bool nextStroke(KeyStroke& out, uint32_t timeoutMs) override;
    void interrupt() override;
    bool capsLockToggled() override;
    bool inject(const KeyStroke& stroke) override;

    // One key event (EV_KEY: the Linux key code and 0 up, 1 down, 2 repeat) as a stroke; nothing for a
    // code without a scan code.
    static std::optional<KeyStroke> strokeOf(uint16_t code, int32_t value);

  private:
    EvdevKeySource(UniqueFd fd, UniqueFd wake, libevdev* device);
    bool takeQueued(KeyStroke& out);

    UniqueFd fd_;
    UniqueFd wake_;  // an eventfd that interrupt() signals
    libevdev* device_ = nullptr;
    std::mutex mutex_;
    std::deque<KeyStroke> injected_;
    bool capsLock_ = false;
};

}  // namespace plat
