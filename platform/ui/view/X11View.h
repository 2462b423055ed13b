// The view on an X11 display: the ViewBackend the window layer's loop services. It keeps one TopWindow
// per shown top-level window of its thread, the list of windows to redraw, and what a window system
// keeps for a window painted by its procedure (scroll bars, caret).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/ui/ViewBackend.h"
#include "platform/ui/view/TopWindow.h"

namespace plat::view {

class X11View : public ViewBackend {
  public:
    struct Surface {
        int vPos = 0, vMax = 0, hPos = 0, hMax = 0;
        bool caret = false;
        int caretX = 0, caretY = 0, caretWidth = 0, caretHeight = 0;
    };

    // The open view of the process (null when none).
    static std::shared_ptr<X11View> current();
    // The same without taking a reference, for the paths every printed character takes: valid while the
    // view is open (closeDisplay runs on the view's thread, after the program stopped printing).
    static X11View* currentFast();
    static void setCurrent(std::shared_ptr<X11View> view);

    int displayFd() const override;
    void service() override;
    void windowShown(Hwnd hwnd, int32_t command) override;
    void windowDestroyed(Hwnd hwnd) override;
    void windowChanged(Hwnd hwnd) override;
    uint64_t nextServiceDue() const override;
    // Redraws of painted windows come at most once a frame: a burst of printing draws once, not once per
    // loop pass. The first redraw after a quiet frame is drawn at once.
    static constexpr uint64_t kFrameMs = 20;
    // Only a redraw: what the window's procedure paints changed, not its title, menu or bars (any thread).
    void requestRedraw(Hwnd hwnd);

    // The window showing `hwnd` (view thread only; null when not shown).
    TopWindow* window(Hwnd hwnd);
    void closeAll();

    static Surface surface(Hwnd hwnd);
    static void updateSurface(Hwnd hwnd, const std::function<void(Surface&)>& change);

    // Set while a window's WM_PAINT runs from its redraw: drawText draws only then, at this origin.
    class PaintScope {
      public:
        PaintScope(Hwnd hwnd, int originX, int originY);
        ~PaintScope();
        PaintScope(const PaintScope&) = delete;
        PaintScope& operator=(const PaintScope&) = delete;
        static bool painting(Hwnd hwnd, int& originX, int& originY);
    };

  private:
    mutable std::mutex lock_;
    std::set<Hwnd> dirty_;                 // to take from the models again
    std::set<Hwnd> redraw_;                // to redraw only
    std::atomic<uint64_t> generation_{0};  // counts the services: a redraw asked since the last one stands
    std::unordered_map<Hwnd, std::unique_ptr<TopWindow>> windows_;  // the view's thread only
    bool servicing_ = false;
    std::atomic<uint64_t> nextDraw_{0};  // tickCount64 before which painted windows are not redrawn
};

}  // namespace plat::view
