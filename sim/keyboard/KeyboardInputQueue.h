// A keyboard driver's input side: the events the keyboard has sent and nobody has read yet, and the
// read requests waiting for one. An event goes to the oldest waiting read, else to the back of the
// queue; the queue holds kCapacity events and makes room by dropping its oldest, which it counts. Not
// locked: the keyboard that owns it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "contracts/KeyboardRequests.h"
#include "platform/device/DeviceRequest.h"

namespace sim {

struct InputEvent {
    kbd::InputKind kind = kbd::InputKind::Key;
    std::vector<uint8_t> data;  // at most kbd::kMaxInputData bytes
};

class KeyboardInputQueue {
  public:
    static constexpr size_t kCapacity = 256;

    // One read waiting, with the file it came on (a tag compared, never followed).
    struct Read {
        std::shared_ptr<plat::DeviceRequest> request;
        const void* file = nullptr;
    };

    // Queues an event at the back: false when the oldest had to go to make room.
    bool push(InputEvent event);
    // Puts an event back in front (a read that took it had ended before it could be answered).
    void pushFront(InputEvent event);
    std::optional<InputEvent> pop();
    size_t size() const { return events_.size(); }
    uint32_t dropped() const { return dropped_; }

    void addRead(Read read) { reads_.push_back(std::move(read)); }
    // The oldest waiting read, taken out.
    std::optional<Read> takeRead();
    // Takes one read out: false when it is not waiting (answered already).
    bool removeRead(const std::shared_ptr<plat::DeviceRequest>& request);
    // Takes out every read of a file.
    std::vector<std::shared_ptr<plat::DeviceRequest>> removeReadsOf(const void* file);
    size_t waitingReads() const { return reads_.size(); }

  private:
    std::deque<InputEvent> events_;
    std::deque<Read> reads_;
    uint32_t dropped_ = 0;
};

}  // namespace sim
