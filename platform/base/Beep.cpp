#include "platform/base/Beep.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "platform/base/Clock.h"
#include "platform/base/UniqueFd.h"

namespace plat {

namespace {

// The console of the process: a standard descriptor that takes the console's tone requests, else its
// controlling terminal when that one does. Each request looks again, so a console given up or gained
// meanwhile is followed; a terminal that is not a console answers the request with an error.
class ConsoleTones final : public ToneOutput {
  public:
    bool beep(uint32_t period, uint32_t durationMs) override {
        // The console's tone lasts at most 65,535 ms; a longer beep is quiet for the rest.
        const unsigned long argument =
            (static_cast<unsigned long>(durationMs < 0xFFFF ? durationMs : 0xFFFF) << 16) | (period & 0xFFFF);
        return request(KDMKTONE, argument);
    }
    bool sound(uint32_t period) override { return request(KIOCSOUND, period); }

  private:
    static bool request(unsigned long code, unsigned long argument) {
        for (int fd = 0; fd <= 2; ++fd)
            if (::isatty(fd) == 1 && ::ioctl(fd, code, argument) == 0) return true;
        // O_NOCTTY: asking never makes a terminal ours; O_NONBLOCK: the open never waits.
        const UniqueFd tty(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        return tty && ::ioctl(tty.get(), code, argument) == 0;
    }
};

ConsoleTones gConsole;
std::atomic<ToneOutput*> gOutput{&gConsole};

bool validFrequency(uint32_t frequency) {
    return frequency >= kMinBeepFrequency && frequency <= kMaxBeepFrequency;
}

}  // namespace

ToneOutput* setToneOutput(ToneOutput* replacement) {
    ToneOutput* previous = gOutput.exchange(replacement ? replacement : &gConsole);
    return previous == &gConsole ? nullptr : previous;
}

bool Beep(uint32_t frequency, uint32_t durationMs) {
    if (!validFrequency(frequency)) return false;
    // The console ends the tone by itself; the caller is held for the duration either way.
    if (durationMs > 0) gOutput.load()->beep(tonePeriod(frequency), durationMs);
    sleepMs(durationMs);
    return true;
}

Tone::Tone(uint32_t frequency) {
    if (validFrequency(frequency)) sounding_ = gOutput.load()->sound(tonePeriod(frequency));
}

Tone::~Tone() {
    if (sounding_) gOutput.load()->sound(0);
}

}  // namespace plat
