#include "plugins/planar/KeyboardReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "contracts/KeyboardRequests.h"
#include "core/channel/chChannel.h"
#include "platform/base/Clock.h"

namespace planar {

struct KeyboardReader::Shared {
    plat::Handle channel = plat::kNullHandle;
    std::atomic<bool> stopping{false};
    // Held while an event is handed to the sink; `sink` is null once the reader was cut off.
    std::mutex deliveryLock;
    Sink* sink = nullptr;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
};

KeyboardReader::KeyboardReader() = default;

KeyboardReader::~KeyboardReader() {
    Stop();
}

bool KeyboardReader::Start(plat::Handle channel, Sink& sink) {
    if (Running()) return false;
    auto shared = std::make_shared<Shared>();
    shared->channel = channel;
    shared->sink = &sink;
    try {
        thread_ = std::thread(&KeyboardReader::Run, shared);
    } catch (const std::system_error&) {
        return false;
    }
    shared_ = std::move(shared);
    return true;
}

void KeyboardReader::Stop() {
    if (!Running()) return;
    shared_->stopping = true;
    chDevClose(shared_->channel);  // ends the pending read
    // Stopped from one of its own deliveries: the thread ends once the delivery returns.
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();
        shared_.reset();
        return;
    }

    const uint64_t deadline = plat::deadlineAfter(kStopWaitMs);
    bool ended = false;
    {
        std::unique_lock guard(shared_->doneLock);
        while (!shared_->done && plat::msUntil(deadline) > 0) {
            shared_->doneSignal.wait_for(guard, std::chrono::milliseconds(plat::waitSliceMs(deadline)));
        }
        ended = shared_->done;
    }
    if (ended) {
        thread_.join();
    } else {
        std::lock_guard guard(shared_->deliveryLock);
        shared_->sink = nullptr;
        thread_.detach();
    }
    shared_.reset();
}

void KeyboardReader::Run(std::shared_ptr<Shared> shared) {
    std::vector<uint8_t> buffer(kbd::kInputEventBufferSize);
    while (!shared->stopping) {
        // A request that never reached the driver leaves the buffer as it was: no event.
        std::fill(buffer.begin(), buffer.end(), uint8_t{0});
        const int status =
            chDevIoctl(shared->channel, kbd::kReadInput, buffer.data(), static_cast<int>(buffer.size()), 0);

        std::lock_guard guard(shared->deliveryLock);
        if (shared->stopping || shared->sink == nullptr) break;
        kbd::InputEventHeader header;
        std::memcpy(&header, buffer.data(), sizeof header);
        // The driver keeps the request until it has an event, so an answer without one is a driver
        // that stopped serving: asking again would only spin.
        if (status != 0 || header.kind == 0) {
            shared->sink->OnReadFailed(status);
            break;
        }
        const size_t length = std::min<size_t>(header.length, kbd::kMaxInputData);
        shared->sink->OnInput(header.kind, std::span(buffer).subspan(sizeof header, length));
    }
    std::lock_guard guard(shared->doneLock);
    shared->done = true;
    shared->doneSignal.notify_all();
}

}  // namespace planar
