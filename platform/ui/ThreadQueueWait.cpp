// msgWaitForMultipleObjects on a thread queue: a wait on kernel objects that also ends when input comes
// to the queue, while the endpoint watches the queue's fds for it.
#include "platform/ui/ThreadQueue.h"

#include <algorithm>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/transport/Endpoint.h"

namespace plat::ui {

void ThreadQueue::signalWaitEvent() {
    std::lock_guard guard(waitEventLock_);
    if (waitEvent_ != kNullHandle) setEvent(waitEvent_);
}
uint32_t ThreadQueue::msgWait(std::span<const Handle> handles, uint32_t timeoutMs) {
    if (handles.size() >= kMaximumWaitObjects) {
        setLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    uint32_t error = 0;
    Endpoint* endpoint = Endpoint::get(error);
    if (!endpoint) {
        setLastError(error);
        return WAIT_FAILED;
    }
    {
        std::lock_guard guard(waitEventLock_);
        if (waitEvent_ == kNullHandle) {
            if (const uint32_t err = createEvent(nullptr, false, false, waitEvent_); err != 0) {
                waitEvent_ = kNullHandle;
                setLastError(err);
                return WAIT_FAILED;
            }
        }
    }
    std::vector<Handle> all(handles.begin(), handles.end());
    all.push_back(waitEvent_);
    const uint32_t queueIndex = static_cast<uint32_t>(handles.size());
    const uint64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        pump(-1, 0, 0);  // takes in what is there (sends are served) and adopts new connections
        if (hasInput()) return WAIT_OBJECT_0 + queueIndex;
        // While we sleep in the sync wait the endpoint watches our fds and signals the event when one
        // gets ready. Reset, then watch: whatever came after the look above fires the watch at once.
        resetEvent(waitEvent_);
        std::vector<int> watched{wakeFd_};
        for (const auto& connection : incoming_) watched.push_back(connection->fd());
        if (viewThreadId() == threadId_) {
            if (auto view = attachedView()) watched.push_back(view->displayFd());
        }
        for (int fd : watched) endpoint->watch(fd, threadId_);
        uint64_t until = std::min(deadline, nextTimerDue(0));
        if (viewThreadId() == threadId_) {
            if (auto view = attachedView()) until = std::min(until, view->nextServiceDue());
        }
        const uint32_t waitMs = until == UINT64_MAX
                                    ? INFINITE
                                    : static_cast<uint32_t>(std::min<uint64_t>(msUntil(until), INFINITE - 1));
        const uint32_t result = waitForMultipleObjects(all, waitMs);
        for (int fd : watched) endpoint->unwatch(fd);
        if (result == WAIT_TIMEOUT) {
            if (msUntil(deadline) == 0) return WAIT_TIMEOUT;
            continue;  // a timer fell due
        }
        if (result != WAIT_OBJECT_0 + queueIndex) return result;
        // Something came for the queue: look again (only sends, already served, do not count).
    }
}

}  // namespace plat::ui
