// The one view of the process and the thread it belongs to.
#include "platform/ui/ViewBackend.h"

#include <atomic>
#include <mutex>

#include "platform/sync/Sync.h"
#include "platform/ui/ThreadQueue.h"

namespace plat {

namespace {

// gLock guards gView, while gViewThread, 0 when headless, lets the readers below skip the lock on
// a quick load.
std::mutex gLock;
std::shared_ptr<ViewBackend> gView;
std::atomic<uint32_t> gViewThread{0};

}  // namespace

std::shared_ptr<ViewBackend> attachView(std::shared_ptr<ViewBackend> view) {
    ui::ThreadQueue::current();  // the loop that will service it
    std::lock_guard guard(gLock);
    // The id is stored under the lock together with the swap, so a non-zero thread always comes
    // with its view; detaching with nullptr stores 0.
    gViewThread.store(view ? currentThreadId() : 0);
    std::swap(gView, view);
    return view;
}

std::shared_ptr<ViewBackend> attachedView() {
    // Headless, this costs only a relaxed load and never takes the lock.
    if (gViewThread.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard guard(gLock);
    return gView;
}

uint32_t viewThreadId() {
    return gViewThread.load(std::memory_order_relaxed);
}

void wakeViewThread() {
    const uint32_t tid = viewThreadId();
    // The view's own thread services the view the next time its loop looks, so it needs no wake.
    if (tid == 0 || tid == currentThreadId()) return;
    if (auto queue = ui::ThreadQueue::find(tid)) queue->wake();
}

void viewWindowChanged(Hwnd hwnd) {
    if (viewThreadId() == 0) return;
    if (auto view = attachedView()) view->windowChanged(hwnd);
    // Waking after windowChanged lets the view's thread draw the change it was just told of.
    wakeViewThread();
}

}  // namespace plat
