// A user-mode device for tests: each request is answered at once, left pending until the test ends
// it, or failed, as a handler or a queued reply says; opens can be made to fail; everything the device
// was asked is recorded. Register it under a name with ScopedDeviceBackend.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/device/DeviceBackend.h"

namespace plat {

struct ScriptedReply {
    enum class Kind { Answer, Pend, Fail };
    Kind kind = Kind::Answer;
    uint32_t error = 0;
    // Written to the output from its first byte; its size is the number of bytes returned.
    std::vector<uint8_t> data;

    static ScriptedReply answer(std::vector<uint8_t> bytes = {}) {
        return {Kind::Answer, 0, std::move(bytes)};
    }
    static ScriptedReply pend() { return {Kind::Pend, 0, {}}; }
    static ScriptedReply fail(uint32_t error) { return {Kind::Fail, error, {}}; }
};

class ScriptedDevice : public DeviceBackend {
  public:
    using Handler = std::function<ScriptedReply(uint32_t code, std::span<const uint8_t> input)>;

    // One request as the device saw it.
    struct Seen {
        uint32_t code;
        std::vector<uint8_t> input;
        uint32_t outLen;
    };

    ScriptedDevice();

    uint32_t open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) override;

    // Answers requests for which no reply is queued; without one every request is answered with
    // no data.
    void setHandler(Handler handler);
    // The next request takes this reply, ahead of the handler (replies are taken in order).
    void queueReply(ScriptedReply reply);
    // The next open fails with `error`.
    void failNextOpen(uint32_t error);
    // A cancelled request is left pending (a device that cannot cancel) instead of ending with
    // ERROR_OPERATION_ABORTED.
    void ignoreCancel(bool ignore);

    // Ends the oldest pending request with `reply` (Answer or Fail); false when none is pending.
    bool completeNext(const ScriptedReply& reply);
    size_t pendingCount() const;
    // Waits (real time, at most 10 s: a bound for failing tests) until `count` requests are pending.
    bool waitForPending(size_t count) const;

    std::vector<Seen> requests() const;
    int opens() const;
    int closes() const;
    int cancels() const;

  private:
    struct State;
    class File;
    std::shared_ptr<State> state_;
};

}  // namespace plat
