/*
 * Tracks the requests outstanding on one open file and gates its close. `beginClose` sets
 * `closing_` once; after that `addRequest` accepts only requests marked as part of the close.
 * `requestDone` drops a finished request and wakes `waitDrained`, which blocks until none remain.
 * `mu_` guards the list and the flag.
 */
#include "platform/nt/File.h"

#include <algorithm>

#include "platform/nt/DeviceState.h"
#include "platform/nt/IoRequest.h"

namespace nt::detail {

File::File(DeviceState& device) : device_(device) {
    object_.DeviceObject = device.object();
}

bool File::addRequest(std::shared_ptr<IoRequest> request, bool partOfClose) {
    std::lock_guard lock(mu_);
    if (closing_ && !partOfClose) return false;
    outstanding_.push_back(std::move(request));
    return true;
}

void File::requestDone(const IoRequest* request) {
    std::shared_ptr<IoRequest> last;  // dropped after the lock
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                               [request](const auto& r) { return r.get() == request; });
        if (it != outstanding_.end()) {
            // Moving the pointer out keeps what may be the last reference alive until after `mu_`
            // is released, so the request is destroyed outside the lock; an unknown request is
            // ignored but waiters are still woken.
            last = std::move(*it);
            outstanding_.erase(it);
        }
    }
    drained_.notify_all();
}

std::vector<std::shared_ptr<IoRequest>> File::outstanding() const {
    std::lock_guard lock(mu_);
    // Returns a copy, so callers can walk the requests without holding `mu_`.
    return outstanding_;
}

bool File::beginClose() {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    closing_ = true;
    return true;
}

bool File::closing() const {
    std::lock_guard lock(mu_);
    return closing_;
}

void File::waitDrained() {
    std::unique_lock lock(mu_);
    drained_.wait(lock, [this] { return outstanding_.empty(); });
}

}  // namespace nt::detail
