#include "platform/ui/view/X11View.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include "platform/sync/Sync.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/view/DisplayView.h"

namespace plat::view {

namespace {

std::mutex gCurrentLock;
std::shared_ptr<X11View> gCurrent;

std::mutex gSurfaceLock;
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
    {
        std::lock_guard guard(lock_);
        dirty.swap(dirty_);
        redraw.swap(redraw_);
    }
    for (Hwnd hwnd : dirty) {
        if (TopWindow* w = window(hwnd)) w->refresh();
    }
    for (Hwnd hwnd : redraw) {
        if (TopWindow* w = window(hwnd)) w->redraw();
    }
    Fl::check();
    servicing_ = false;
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
        const int width = dialog ? dialogX(dialog->width()) : kPlainWidth + TopWindow::kBarWidth;
        const int height = dialog ? dialogY(dialog->height()) : kPlainHeight + TopWindow::kBarWidth;
        auto made = std::make_unique<TopWindow>(hwnd, dialog != nullptr, width, height);
        shown = made.get();
        windows_[hwnd] = std::move(made);
    }
    const bool minimised =
        command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE;
    if (minimised) {
        shown->iconize();
    } else {
        shown->show();
    }
}

void X11View::windowDestroyed(Hwnd hwnd) {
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
    {
        std::lock_guard guard(lock_);
        if (!redraw_.insert(hwnd).second) return;  // already asked: the view's thread was woken then
    }
    wakeViewThread();
}

TopWindow* X11View::window(Hwnd hwnd) {
    const auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

void X11View::closeAll() {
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
    if (auto view = current()) view->requestRedraw(hwnd);
}

X11View::PaintScope::PaintScope(Hwnd hwnd, int originX, int originY) {
    tPainting = {hwnd, originX, originY};
}

X11View::PaintScope::~PaintScope() {
    tPainting = {};
}

bool X11View::PaintScope::painting(Hwnd hwnd, int& originX, int& originY) {
    if (tPainting.hwnd == 0 || tPainting.hwnd != hwnd) return false;
    originX = tPainting.x;
    originY = tPainting.y;
    return true;
}

}  // namespace plat::view
