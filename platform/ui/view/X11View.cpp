/*
 * Runs the X11 view: one process-wide current view, a Surface per window that any thread may
 * change, and a thread-local paint origin. Other threads queue windows to refresh or redraw under
 * lock_. service, on the view thread, takes those sets, refreshes or redraws the TopWindows and
 * lets FLTK handle pending events. Redraws are held to one per kFrameMs, and generation_ lets
 * requestRedraw skip repeats until the next service.
 */
#include "platform/ui/view/X11View.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include "platform/base/Clock.h"
#include "platform/sync/Sync.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/dialogs/Menu.h"
#include "platform/ui/view/DisplayView.h"

namespace plat::view {

namespace {

std::mutex gCurrentLock;
std::shared_ptr<X11View> gCurrent;
// A raw copy of gCurrent for paths that skip the lock and the reference count; setCurrent keeps
// both in step.
std::atomic<X11View*> gCurrentFast{nullptr};

std::mutex gSurfaceLock;
// Surfaces live outside any view under their own lock, so updateSurface works from any thread,
// even with no view open.
std::unordered_map<Hwnd, X11View::Surface> gSurfaces;

struct Painting {
    Hwnd hwnd = 0;
    int x = 0;
    int y = 0;
};
thread_local Painting tPainting;

constexpr int kPlainWidth = 640;
constexpr int kPlainHeight = 480;

}  // namespace

std::shared_ptr<X11View> X11View::current() {
    std::lock_guard guard(gCurrentLock);
    return gCurrent;
}

void X11View::setCurrent(std::shared_ptr<X11View> view) {
    std::lock_guard guard(gCurrentLock);
    gCurrent = std::move(view);
    gCurrentFast.store(gCurrent.get());
}

X11View* X11View::currentFast() {
    return gCurrentFast.load(std::memory_order_acquire);
}

int X11View::displayFd() const {
    return ConnectionNumber(fl_display);
}

void X11View::service() {
    // FLTK runs one loop at a time: a window procedure that waits inside its paint finds us here.
    if (servicing_) return;
    servicing_ = true;
    std::set<Hwnd> dirty;
    std::set<Hwnd> redraw;
    const uint64_t now = tickCount64();
    {
        std::lock_guard guard(lock_);
        dirty.swap(dirty_);
        // The first redraw after a quiet frame goes at once because nextDraw_ has passed. If one
        // goes at 100 and another is asked at 110, it stays in redraw_ until 120.
        if (!redraw_.empty() && now >= nextDraw_.load()) {
            redraw.swap(redraw_);
            // A new generation lets every thread's requestRedraw queue again.
            generation_.fetch_add(1);
            nextDraw_.store(now + kFrameMs);
        }
    }
    // The windows are touched outside lock_, so callers of windowChanged and requestRedraw are not
    // held up meanwhile.
    for (Hwnd hwnd : dirty) {
        if (TopWindow* w = window(hwnd)) w->refresh();
    }
    for (Hwnd hwnd : redraw) {
        if (TopWindow* w = window(hwnd)) w->redraw();
    }
    // Fl::check handles pending X events and draws what was marked, without waiting.
    Fl::check();
    servicing_ = false;
}

uint64_t X11View::nextServiceDue() const {
    std::lock_guard guard(lock_);
    // UINT64_MAX tells the loop no timed service is pending.
    return redraw_.empty() ? UINT64_MAX : nextDraw_.load();
}

void X11View::windowShown(Hwnd hwnd, int32_t command) {
    // Only the top-level windows of the view's thread: the others have no loop that would draw them.
    if (getParent(hwnd) != 0 || getWindowThreadProcessId(hwnd) != currentThreadId() ||
        currentThreadId() != viewThreadId()) {
        return;
    }
    TopWindow* shown = window(hwnd);
    if (command == SW_HIDE) {
        if (shown) shown->hide();
        return;
    }
    if (!shown) {
        const Dialog* dialog = Dialog::fromHwnd(hwnd);
        // A plain window gets a 640 x 480 client area plus the bar width, so it is 656 x 496.
        const int width = dialog ? dialogX(dialog->width()) : kPlainWidth + TopWindow::kBarWidth;
        // A dialog that serves as a main window with a menu gets the menu bar's height above it.
        const int height = dialog ? dialogY(dialog->height()) + (getMenu(hwnd) ? TopWindow::kMenuHeight : 0)
                                  : kPlainHeight + TopWindow::kBarWidth;
        auto made = std::make_unique<TopWindow>(hwnd, dialog != nullptr, width, height);
        shown = made.get();
        windows_[hwnd] = std::move(made);
    }
    const bool minimised =
        command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE;
    // The minimising commands iconify the window; every other command shows it.
    if (minimised) {
        shown->iconize();
    } else {
        shown->show();
    }
}

void X11View::windowDestroyed(Hwnd hwnd) {
    // windows_ belongs to the view thread; a call from another thread leaves both the window and
    // its surface.
    if (currentThreadId() != viewThreadId()) return;
    windows_.erase(hwnd);
    std::lock_guard guard(gSurfaceLock);
    gSurfaces.erase(hwnd);
}

void X11View::windowChanged(Hwnd hwnd) {
    std::lock_guard guard(lock_);
    dirty_.insert(hwnd);
}

void X11View::requestRedraw(Hwnd hwnd) {
    // A window prints a character at a time, and each asks for a redraw: the thread remembers what it
    // asked since the view last serviced, and asks once.
    struct Asked {
        const X11View* view = nullptr;
        Hwnd hwnd = 0;
        uint64_t generation = 0;
    };
    thread_local Asked asked;
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    // This thread already queued this window in this generation, so the lock and the wake are
    // skipped.
    if (asked.view == this && asked.hwnd == hwnd && asked.generation == generation) return;
    {
        std::lock_guard guard(lock_);
        redraw_.insert(hwnd);
        asked = Asked{this, hwnd, generation_.load(std::memory_order_relaxed)};
    }
    // Wakes the view thread's loop so that service runs.
    wakeViewThread();
}

TopWindow* X11View::window(Hwnd hwnd) {
    const auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

void X11View::closeAll() {
    // Each TopWindow hides itself as it is destroyed; Fl::check lets those changes reach the
    // display.
    windows_.clear();
    Fl::check();
}

X11View::Surface X11View::surface(Hwnd hwnd) {
    std::lock_guard guard(gSurfaceLock);
    const auto it = gSurfaces.find(hwnd);
    return it == gSurfaces.end() ? Surface{} : it->second;
}

void X11View::updateSurface(Hwnd hwnd, const std::function<void(Surface&)>& change) {
    {
        std::lock_guard guard(gSurfaceLock);
        change(gSurfaces[hwnd]);
    }
    // A changed surface also asks for a redraw whenever a view is open.
    if (X11View* view = currentFast()) view->requestRedraw(hwnd);
}

X11View::PaintScope::PaintScope(Hwnd hwnd, int originX, int originY) {
    tPainting = {hwnd, originX, originY};
}

X11View::PaintScope::~PaintScope() {
    tPainting = {};
}

bool X11View::PaintScope::painting(Hwnd hwnd, int& originX, int& originY) {
    // Refuses when no paint runs on this thread, or when it is another window's paint.
    if (tPainting.hwnd == 0 || tPainting.hwnd != hwnd) return false;
    originX = tPainting.x;
    originY = tPainting.y;
    return true;
}

}  // namespace plat::view
