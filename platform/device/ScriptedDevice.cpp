/*
 * Implements the scripted test device: the device and every file it opens share one State under
 * one mutex. Each ioctl records what it was asked, then takes the oldest queued reply or else the
 * handler's answer. A Pend reply parks the request in a queue that completeNext or cancel later
 * ends. The condition variable is signalled on each ioctl outcome and on each close, which lets
 * waitForPending block until enough requests are parked.
 */
#include "platform/device/ScriptedDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/base/WinError.h"

namespace plat {

// Held through a shared_ptr by the device and by each File, so an open file keeps it alive after
// the device object is gone.
struct ScriptedDevice::State {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Handler handler;
    std::deque<ScriptedReply> replies;
    uint32_t openError = 0;
    bool ignoreCancel = false;
    // Oldest first; an entry may already be complete when the system ended it, so counts and
    // completeNext skip such entries.
    std::deque<std::shared_ptr<DeviceRequest>> pending;
    std::vector<Seen> seen;
    int opens = 0;
    int closes = 0;
    int cancels = 0;
};

namespace {

// A Fail with error 0 ends with ERROR_GEN_FAILURE. An Answer copies only what fits but reports the
// reply's full size: 6 reply bytes into a 4-byte output copy 4 and complete with 6.
void finish(DeviceRequest& request, const ScriptedReply& reply) {
    if (reply.kind == ScriptedReply::Kind::Fail) {
        request.complete(reply.error ? reply.error : ERROR_GEN_FAILURE);
        return;
    }
    auto out = request.output();
    const size_t n = std::min(out.size(), reply.data.size());
    if (n) std::memcpy(out.data(), reply.data.data(), n);
    request.complete(0, static_cast<uint32_t>(reply.data.size()));
}

}  // namespace

class ScriptedDevice::File : public DeviceFile {
  public:
    explicit File(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void ioctl(std::shared_ptr<DeviceRequest> request) override {
        ScriptedReply reply;
        Handler handler;
        bool queued = false;
        {
            std::lock_guard guard(state_->lock);
            const auto input = request->input();
            state_->seen.push_back({request->code(),
                                    {input.begin(), input.end()},
                                    static_cast<uint32_t>(request->output().size())});
            // A queued reply wins over the handler, and the handler is copied so it can run after
            // the lock is released. With neither, the default reply is an Answer with no data.
            if (!state_->replies.empty()) {
                reply = std::move(state_->replies.front());
                state_->replies.pop_front();
                queued = true;
            } else {
                handler = state_->handler;
            }
        }
        // The handler runs unlocked: it may look at the device too.
        if (!queued && handler) reply = handler(request->code(), request->input());
        if (reply.kind == ScriptedReply::Kind::Pend) {
            // Marked before it enters the queue, so a thread that finds it there sees it pending.
            request->markPending();
            std::lock_guard guard(state_->lock);
            state_->pending.push_back(std::move(request));
            state_->changed.notify_all();
            return;
        }
        finish(*request, reply);
        std::lock_guard guard(state_->lock);
        state_->changed.notify_all();
    }

    // Counted even when ignored or when the request is no longer pending; the completion happens
    // after the lock is released.
    void cancel(const std::shared_ptr<DeviceRequest>& request) override {
        {
            std::lock_guard guard(state_->lock);
            ++state_->cancels;
            if (state_->ignoreCancel) return;
            auto it = std::find(state_->pending.begin(), state_->pending.end(), request);
            if (it == state_->pending.end()) return;
            state_->pending.erase(it);
        }
        request->complete(ERROR_OPERATION_ABORTED);
    }

    // Only counts; pending requests of the file are left in the queue.
    uint32_t close() override {
        std::lock_guard guard(state_->lock);
        ++state_->closes;
        state_->changed.notify_all();
        return 0;
    }

  private:
    std::shared_ptr<State> state_;
};

ScriptedDevice::ScriptedDevice() : state_(std::make_shared<State>()) {}

uint32_t ScriptedDevice::open(const DeviceOpen&, std::unique_ptr<DeviceFile>& file) {
    std::lock_guard guard(state_->lock);
    // The injected error applies to one open only: it is reset to 0 as it is returned.
    if (const uint32_t error = std::exchange(state_->openError, 0)) return error;
    ++state_->opens;
    file = std::make_unique<File>(state_);
    return 0;
}

void ScriptedDevice::setHandler(Handler handler) {
    std::lock_guard guard(state_->lock);
    state_->handler = std::move(handler);
}

void ScriptedDevice::queueReply(ScriptedReply reply) {
    std::lock_guard guard(state_->lock);
    state_->replies.push_back(std::move(reply));
}

void ScriptedDevice::failNextOpen(uint32_t error) {
    std::lock_guard guard(state_->lock);
    state_->openError = error;
}

void ScriptedDevice::ignoreCancel(bool ignore) {
    std::lock_guard guard(state_->lock);
    state_->ignoreCancel = ignore;
}

bool ScriptedDevice::completeNext(const ScriptedReply& reply) {
    std::shared_ptr<DeviceRequest> request;
    {
        std::lock_guard guard(state_->lock);
        // Requests the system ended already (closed files) are passed over.
        while (!state_->pending.empty() && state_->pending.front()->isComplete()) state_->pending.pop_front();
        if (state_->pending.empty()) return false;
        request = std::move(state_->pending.front());
        state_->pending.pop_front();
    }
    finish(*request, reply);
    return true;
}

size_t ScriptedDevice::pendingCount() const {
    std::lock_guard guard(state_->lock);
    return static_cast<size_t>(std::count_if(state_->pending.begin(), state_->pending.end(),
                                             [](const auto& r) { return !r->isComplete(); }));
}

bool ScriptedDevice::waitForPending(size_t count) const {
    std::unique_lock guard(state_->lock);
    // Counts only entries not yet complete; false after 10 seconds without reaching `count`.
    return state_->changed.wait_for(guard, std::chrono::seconds(10), [&] {
        return static_cast<size_t>(std::count_if(state_->pending.begin(), state_->pending.end(),
                                                 [](const auto& r) { return !r->isComplete(); })) >= count;
    });
}

std::vector<ScriptedDevice::Seen> ScriptedDevice::requests() const {
    std::lock_guard guard(state_->lock);
    return state_->seen;
}

int ScriptedDevice::opens() const {
    std::lock_guard guard(state_->lock);
    return state_->opens;
}

int ScriptedDevice::closes() const {
    std::lock_guard guard(state_->lock);
    return state_->closes;
}

int ScriptedDevice::cancels() const {
    std::lock_guard guard(state_->lock);
    return state_->cancels;
}

}  // namespace plat
