// The speaker's beep: a tone of a frequency for a duration, as the system's beep gives it.
//
// How to call it:
//   plat::Beep(200, 1000);   // 200 Hz for one second; returns when the second has passed
// Beep blocks its caller for the whole duration, measured on the current clock (platform/base/Clock.h),
// whether a tone sounds or not: a caller's timing is the same on a machine with a speaker, one without,
// and in a test on a manual clock (which must be stepped past the duration for Beep to return). The
// frequency is 37 to 32,767 Hz; any other answers false at once, without a tone or a wait.
//
// A caller that must be able to stop the tone early (a cash drawer's beeper that ends when the drawer
// is closed) holds a Tone for as long as it waits its own way:
//   { plat::Tone tone(frequency); waitForSingleObject(drawerClosed, duration); }
//
// Where the tone sounds: the console's speaker, through the console's tone requests (KDMKTONE for a
// beep, KIOCSOUND for a Tone), when the process has a console that takes them: one of its standard
// descriptors, or its controlling terminal. A process without one (a service, a pseudo-terminal, a test)
// beeps in silence. Tests install a ToneOutput of their own to see the tones asked for.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr uint32_t kMinBeepFrequency = 37;
inline constexpr uint32_t kMaxBeepFrequency = 32767;

// Where tones go. Periods are in ticks of the speaker's 1,193,180 Hz timer.
class ToneOutput {
  public:
    virtual ~ToneOutput() = default;
    // A tone of `period` for `durationMs` that ends by itself; false when nothing sounds.
    virtual bool beep(uint32_t period, uint32_t durationMs) = 0;
    // A tone of `period` until the next call; period 0 ends it. False when nothing sounds.
    virtual bool sound(uint32_t period) = 0;
};

// The speaker's timer period for `frequency` Hz.
inline constexpr uint32_t tonePeriod(uint32_t frequency) {
    return 1'193'180u / frequency;
}

// Installs a tone output for the whole process; nullptr restores the console's. Returns the previous
// one (nullptr for the console's). The caller keeps it alive while it is installed.
ToneOutput* setToneOutput(ToneOutput* replacement);

// Sounds `frequency` Hz for `durationMs` and returns when the duration has passed on the current clock.
// False for a frequency outside 37..32,767 Hz (at once); true otherwise, also when nothing could sound.
bool Beep(uint32_t frequency, uint32_t durationMs);

// A tone that sounds from its making to its end (see above). A frequency outside 37..32,767 Hz sounds
// nothing.
class Tone {
  public:
    explicit Tone(uint32_t frequency);
    ~Tone();
    Tone(const Tone&) = delete;
    Tone& operator=(const Tone&) = delete;

    // Whether a tone sounds.
    bool sounding() const { return sounding_; }

  private:
    bool sounding_ = false;
};

}  // namespace plat
