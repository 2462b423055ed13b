// What the window layer asks of a view that shows its windows on a display. Without one (the default,
// and what every unit test uses) nothing is drawn and nothing here costs more than a null check.
//
// A view belongs to one thread, the one that attached it: that thread's message loop waits on the
// display connection beside its own queue and lets the view take the display's events and draw what
// changed each time it looks, so that modal loops, timers and sends from other processes run exactly as
// they do headless. The view keeps no state of its own that a test could want: it draws from the models
// (windows, dialogs, menus) and turns a person's input into the same messages a test driver produces.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/Ui.h"

namespace plat {

class ViewBackend {
  public:
    virtual ~ViewBackend() = default;

    // The display connection the loop waits on beside its queue.
    virtual int displayFd() const = 0;
    // On the view's thread, each time its loop looks at its queue: takes the display's events (turning
    // them into messages, posted) and draws what changed. The only procedure call it makes is WM_PAINT
    // to a plain window it redraws, as a loop would dispatch it; a nested call (a window procedure that
    // waits while it paints) does nothing.
    virtual void service() = 0;

    // When the view wants to be serviced again though nothing else wakes its loop (tickCount64, or
    // UINT64_MAX for never): a redraw it put off.
    virtual uint64_t nextServiceDue() const { return UINT64_MAX; }

    // A window's show state changed, or it goes. Called on the window's thread.
    virtual void windowShown(Hwnd hwnd, int32_t command) = 0;
    virtual void windowDestroyed(Hwnd hwnd) = 0;
    // Something the view draws of the window changed (title, a control, the menu). Any thread.
    virtual void windowChanged(Hwnd hwnd) = 0;
};

// Attaches a view to the calling thread (replacing one attached before; nullptr detaches). From here on
// that thread's loop services it. Returns the previous view.
std::shared_ptr<ViewBackend> attachView(std::shared_ptr<ViewBackend> view);
// The attached view, or null (headless).
std::shared_ptr<ViewBackend> attachedView();
// The thread the view belongs to (0 when headless).
uint32_t viewThreadId();
// Wakes the view's thread so that its loop services the view (from another thread; nothing is posted).
void wakeViewThread();
// Tells the view a window changed; nothing headless. Any thread: the view's thread is woken to draw.
void viewWindowChanged(Hwnd hwnd);

}  // namespace plat
