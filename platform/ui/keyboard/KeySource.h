// Where a process's keyboard input comes from. The keyboard hook chain (KeyboardHook.h) reads strokes
// from one key source per process: the simulated one (SimulatedKeySource.h) in tests and wherever there
// is no keyboard, and on a real terminal the system keyboard (EvdevKeySource.h). Strokes a program makes
// itself (keybdEvent) go through the same source, behind the keyboard's own, and the Caps Lock toggle is
// the source's: a Caps Lock press, typed or injected, flips it.
#pragma once

#include <cstdint>

namespace plat {

// One key stroke as the keyboard reports it.
struct KeyStroke {
    uint8_t virtualKey = 0;
    uint8_t scanCode = 0;
    bool extended = false;
    bool up = false;
    uint16_t repeat = 1;
};

class KeySource {
  public:
    virtual ~KeySource() = default;
    // Waits up to `timeoutMs` for the next stroke; false when none came (or interrupt() was called).
    virtual bool nextStroke(KeyStroke& out, uint32_t timeoutMs) = 0;
    // Ends a wait in nextStroke at once, so the thread reading the source can stop.
    virtual void interrupt() = 0;
    // The Caps Lock toggle as the keyboard knows it.
    virtual bool capsLockToggled() = 0;
    // A stroke a program makes: read after what the keyboard already sent. False when the source cannot
    // take it.
    virtual bool inject(const KeyStroke& stroke) = 0;
};

}  // namespace plat
