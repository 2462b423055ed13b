// Runs an action when a message posted to a window of this thread is dispatched: an application's own
// message (a click, a timer) already waiting when it calls a service object or a worker, which comes
// through only inside a wait that keeps the thread's messages flowing.
#pragma once

#include <functional>
#include <utility>

#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"

namespace opostest {

class PostedAction {
  public:
    explicit PostedAction(std::function<void()> action) : action_(std::move(action)) {
        plat::registerClass("OposTestPostedAction", proc, sizeof(void*));  // once a process; later ones fail
        window_ = plat::createWindow("OposTestPostedAction", "", 0, 0, nullptr);
        if (window_) plat::setWindowPtr(window_, 0, this);
    }
    ~PostedAction() {
        if (window_) plat::destroyWindow(window_);
    }
    PostedAction(const PostedAction&) = delete;
    PostedAction& operator=(const PostedAction&) = delete;
    bool post() { return window_ && plat::postMessage(window_, plat::WM_USER, 0, 0); }

  private:
    static plat::LResult proc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
        auto* self = static_cast<PostedAction*>(plat::getWindowPtr(hwnd, 0));
        if (message == plat::WM_USER && self) {
            self->action_();
            return 0;
        }
        return plat::defWindowProc(hwnd, message, wParam, lParam);
    }

    std::function<void()> action_;
    plat::Hwnd window_ = 0;
};

}  // namespace opostest
