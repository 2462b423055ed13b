#include "opos/common/CWorkerThreadContext.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/PumpingWait.h"

namespace opos {

namespace {

bool isSet(plat::Handle event) {
    return plat::waitForSingleObject(event, 0) == plat::WAIT_OBJECT_0;
}

}  // namespace

CWorkerThreadContext::CWorkerThreadContext() {
    plat::createEvent(nullptr, true, false, suspended_);
    plat::createEvent(nullptr, true, false, suspendRequest_);
    plat::createEvent(nullptr, true, false, workQueued_);
    plat::createEvent(nullptr, true, false, stop_);
    plat::createEvent(nullptr, false, false, resume_);
    plat::createEvent(nullptr, true, false, started_);
    plat::createEvent(nullptr, true, false, calledOff_);
}

CWorkerThreadContext::~CWorkerThreadContext() {
    Stop();
    ClearQueue();
    for (plat::Handle h : {suspended_, suspendRequest_, workQueued_, stop_, resume_, started_, calledOff_})
        if (h != plat::kNullHandle) plat::closeHandle(h);
}

int CWorkerThreadContext::Start() {
    std::lock_guard guard(controlLock_);
    if (stopping_) {
        // Asked for inside the wait of a Stop under way (a handler that enables the device again while
        // it is being disabled): the worker that Stop ends is replaced once it has ended. A suspension
        // asked for before this start is over.
        restartAfterStop_ = true;
        plat::resetEvent(suspendRequest_);
        return 1;
    }
    if (thread_ == plat::kNullHandle) return startWorker(false);
    // Under the suspend lock: the worker takes a request and says it is suspended in one step, so this
    // start either finds it suspended and wakes it, or calls the request off before the worker takes it.
    std::lock_guard suspendGuard(suspendLock_);
    // A request not yet taken is over with this start too: the start comes after it (a handler that thaws
    // while a freeze waits for the worker), and the Suspend waiting for it returns.
    plat::resetEvent(suspendRequest_);
    plat::setEvent(calledOff_);
    if (isSet(suspended_)) {
        // The flag goes before the worker wakes: a Suspend that follows at once finds the worker running
        // and waits until it has suspended itself again, instead of taking the flag of the sleep that
        // is ending for a suspension.
        plat::resetEvent(suspended_);
        plat::setEvent(resume_);
    }
    return 1;
}

int CWorkerThreadContext::startWorker(bool keepSuspendRequest) {
    plat::resetEvent(started_);
    if (!keepSuspendRequest) plat::resetEvent(suspendRequest_);
    plat::resetEvent(suspended_);
    // A resume the last worker never took (its stop woke it first) must not cut a suspension short.
    plat::resetEvent(resume_);
    startResult_ = 0;
    plat::Handle thread = plat::kNullHandle;
    if (plat::createThread([this] { return threadProc(); }, true, thread, &threadId_) != 0) return 0;
    thread_ = thread;
    plat::resumeThread(thread_);
    // The new thread's start needs nothing of this one: a plain wait, in which nothing of the
    // application's runs.
    plat::waitForSingleObject(started_, plat::INFINITE);
    return startResult_;
}

void CWorkerThreadContext::Suspend() {
    bool running;
    {
        std::lock_guard guard(controlLock_);
        std::lock_guard suspendGuard(suspendLock_);
        running = thread_ != plat::kNullHandle && !isSet(suspended_);
        plat::resetEvent(calledOff_);
        plat::setEvent(suspendRequest_);
    }
    // A worker that ended meanwhile never sets the event: waiting on its thread too keeps us free. The
    // wait keeps this thread's messages flowing, and a Start made by a handler run there calls the
    // request off: the wait is over then too.
    if (running) {
        const plat::Handle all[] = {suspended_, thread_, calledOff_};
        plat::waitPumping(all, plat::INFINITE);
    }
}

void CWorkerThreadContext::Stop() {
    std::lock_guard guard(controlLock_);
    // The wait below keeps this thread's messages flowing, and a message handled there may ask for the
    // stop again (an event handler that disables the device): the stop under way ends the worker, and
    // a start asked for before in that wait is called off.
    if (stopping_) restartAfterStop_ = false;
    if (thread_ == plat::kNullHandle || stopping_) return;
    stopping_ = true;
    plat::setEvent(stop_);
    if (isSet(suspended_)) plat::setEvent(resume_);
    plat::waitPumping(thread_, plat::INFINITE);
    plat::resetEvent(stop_);
    plat::closeHandle(thread_);
    thread_ = plat::kNullHandle;
    stopping_ = false;
    // A suspension asked for after that start stands: the new worker suspends itself at once.
    if (std::exchange(restartAfterStop_, false)) startWorker(true);
}

int CWorkerThreadContext::QueueStrategy(std::unique_ptr<CStrategy> strategy, int atFront) {
    if (!strategy) return 0;
    std::lock_guard guard(queueLock_);
    if (atFront)
        queue_.push_front(std::move(strategy));
    else
        queue_.push_back(std::move(strategy));
    plat::setEvent(workQueued_);
    return 1;
}

void CWorkerThreadContext::ClearQueue() {
    std::lock_guard guard(queueLock_);
    for (std::unique_ptr<CStrategy>& item : queue_) {
        item->Discard();
        item.reset();
    }
    plat::resetEvent(workQueued_);
    queue_.clear();
}

uint32_t CWorkerThreadContext::threadProc() {
    startResult_ = OnThreadStart();
    plat::setEvent(started_);
    if (startResult_) Run();
    return static_cast<uint32_t>(OnThreadExit());
}

void CWorkerThreadContext::finish(std::unique_ptr<CStrategy> item) {
    // Not auto-delete: the item belongs to whoever waits for its result from here on.
    if (!item->autoDelete()) (void)item.release();
}

void CWorkerThreadContext::Run() {
    std::vector<plat::Handle> list;
    std::map<plat::Handle, std::unique_ptr<CStrategy>> items;
    for (plat::Handle h : {stop_, suspendRequest_, workQueued_}) list.insert(list.begin(), h);

    for (;;) {
        // The wait reports the first signalled handle: rotating keeps one busy handle from starving the rest.
        std::rotate(list.rbegin(), list.rbegin() + 1, list.rend());
        // With the list full no item can be taken: queued work then waits, without the worker spinning
        // on its event, until an item with a handle is done.
        std::vector<plat::Handle> waitOn = list;
        if (list.size() >= plat::kMaximumWaitObjects) std::erase(waitOn, workQueued_);
        // A suspension asked for comes before the queued work, whichever handle the rotation put first:
        // the owner froze the events, and no queued item may run once it has asked (a worker restarted
        // after a stop finds the request of a freeze made while that stop waited). Looked at before the
        // wait, which would take the signal of an item's own handle, and after it.
        plat::Handle signalled = suspendRequest_;
        if (!isSet(suspendRequest_)) {
            const uint32_t r = plat::waitForMultipleObjects(waitOn, plat::INFINITE);
            if (r >= plat::WAIT_OBJECT_0 + waitOn.size()) break;  // nothing sound is left to wait for
            signalled = waitOn[r - plat::WAIT_OBJECT_0];
            if (signalled == workQueued_ && isSet(suspendRequest_)) signalled = suspendRequest_;
        }
        // A stop wins over whatever else is signalled with it: once it is asked for, no queued item runs,
        // whichever handle the rotation put first.
        if (signalled == stop_ || isSet(stop_)) break;
        auto owner = items.find(signalled);
        if (owner == items.end()) {
            if (signalled == suspendRequest_) {
                // The request is taken before the worker says it is suspended: a Suspend that sees the
                // flag has been served, and one made after it (a freeze right after a thaw) leaves a
                // request of its own for the next round. Start clears the flag before it wakes us. Both
                // in one step under the suspend lock: a Start made meanwhile has called the request off.
                {
                    std::lock_guard suspendGuard(suspendLock_);
                    if (!isSet(suspendRequest_)) continue;
                    plat::resetEvent(suspendRequest_);
                    plat::setEvent(suspended_);
                }
                // A stop asked for while this thread was on its way here finds it suspended or not: it
                // ends the sleep either way.
                const plat::Handle wake[] = {resume_, stop_};
                plat::waitForMultipleObjects(wake, plat::INFINITE);
                if (isSet(stop_)) break;
                continue;
            }
            std::unique_ptr<CStrategy> item;
            {
                std::lock_guard guard(queueLock_);
                if (!queue_.empty()) {
                    item = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (item) {
                int done = 0;
                if (item->Execute(&done)) plat::setEvent(item->completionEvent());
                if (item->waitHandle() != plat::kNullHandle && !done) {
                    const plat::Handle handle = item->waitHandle();
                    list.insert(list.begin(), handle);
                    items[handle] = std::move(item);
                } else {
                    finish(std::move(item));
                }
            }
            std::lock_guard guard(queueLock_);
            if (queue_.empty()) plat::resetEvent(workQueued_);
            continue;
        }
        CStrategy& item = *owner->second;
        int done = 0;
        if (item.Execute(&done)) plat::setEvent(item.completionEvent());
        if (done) {
            std::unique_ptr<CStrategy> finished = std::move(owner->second);
            items.erase(owner);
            list.erase(std::find(list.begin(), list.end(), signalled));
            finish(std::move(finished));
        }
    }
    for (auto& [handle, item] : items) {
        item->Discard();
        item.reset();
    }
}

}  // namespace opos
