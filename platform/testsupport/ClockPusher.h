// Steps an installed manual clock on, 250 ms every real millisecond, while a call under test waits out
// one of its time-outs in another part of the program: the time-out passes in a few real milliseconds,
// and what the call does meanwhile is what it does on the system's clock.
#pragma once

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/testsupport/ManualClock.h"

namespace plat {

class ClockPusher {
  public:
    ClockPusher()
        : thread_([this] {
              while (!stop_) {
                  clock_->advance(250);
                  ::usleep(1000);
              }
          }) {}
    ~ClockPusher() {
        stop_ = true;
        thread_.join();
    }
    ClockPusher(const ClockPusher&) = delete;
    ClockPusher& operator=(const ClockPusher&) = delete;

  private:
    ScopedManualClock clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace plat
