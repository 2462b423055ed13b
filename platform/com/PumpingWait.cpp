#include "platform/com/PumpingWait.h"

#include "platform/base/Clock.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"

namespace plat {

uint32_t waitPumping(std::span<const Handle> handles, uint32_t timeoutMs) {
    const uint64_t deadline = deadlineAfter(timeoutMs);
    bool quit = false;
    int32_t quitCode = 0;
    uint32_t r;
    for (;;) {
        const uint64_t left = msUntil(deadline);
        const uint32_t slice = timeoutMs == INFINITE ? INFINITE : static_cast<uint32_t>(left);
        r = msgWaitForMultipleObjects(handles, slice);
        if (r != WAIT_OBJECT_0 + handles.size()) break;
        Msg msg;
        while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int32_t>(msg.wParam);
                continue;
            }
            dispatchMessage(msg);
        }
        if (quit) {
            // Left for the loop that owns the thread, once this wait is over; pumping on here would
            // find the reposted quit at once, so the rest of the wait does without messages.
            r = waitForMultipleObjects(
                handles, timeoutMs == INFINITE ? INFINITE : static_cast<uint32_t>(msUntil(deadline)));
            break;
        }
    }
    if (quit) postQuitMessage(quitCode);
    return r;
}

}  // namespace plat
