// Modal loops: a message loop inside a call, as a dialog or a message box runs one, ended by the code
// that runs inside it.
#include <vector>

#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"

namespace plat {

namespace {

struct ModalFrame {
    bool ended = false;
    int64_t result = 0;
};

thread_local std::vector<ModalFrame*> tModalLoops;

}  // namespace

int64_t runModalLoop(const std::function<bool()>& done) {
    ModalFrame frame;
    tModalLoops.push_back(&frame);
    int64_t result = 0;
    Msg msg;
    while (!frame.ended && !(done && done())) {
        if (!getMessage(msg)) {
            // The outer loop must see the quit as well.
            postQuitMessage(static_cast<int32_t>(msg.wParam));
            result = -1;
            break;
        }
        dispatchMessage(msg);
    }
    tModalLoops.pop_back();
    return frame.ended ? frame.result : result;
}

void endModal(int64_t result) {
    if (tModalLoops.empty()) return;
    tModalLoops.back()->ended = true;
    tModalLoops.back()->result = result;
    // endModal may run inside a send served while the loop waits: wake the loop so it looks.
    postThreadMessage(currentThreadId(), WM_NULL, 0, 0);
}

}  // namespace plat
