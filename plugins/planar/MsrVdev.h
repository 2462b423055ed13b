// An application's open of a planar card reader. It keeps the swipes its physical device hands it
// while it holds the reader acquired, at most kMaxSwipesKept (the oldest goes first), and a read
// returns the oldest one whole.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "core/objects/VDEV.h"

namespace planar {

class MsrVdev : public VDEV {
  public:
    MsrVdev(const DeviceID& id, int handle);

    // The oldest swipe: 0 with its length in `count`; 0 with count 0 when none is kept; 312 with count
    // 0 when it does not fit the buffer (it stays for a larger one).
    int Read(std::span<uint8_t> buffer, int& count) override;
    // kTellCardSwipe: keeps the swipe; 0, or kSwipeKeptOldestDropped when the oldest had to go. Other
    // codes: VDEV::TellVirt.
    int TellVirt(const PDEV* device, int code, uint8_t* data, int length) override;

  private:
    // Swipes arrive on the keyboard's reader thread and are read on the server's window thread.
    std::mutex swipesLock_;
    std::deque<std::vector<uint8_t>> swipes_;
};

}  // namespace planar
