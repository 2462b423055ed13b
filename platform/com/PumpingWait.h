// Waits that keep the calling thread's messages flowing: a thread that owns windows (a control object's
// thread, a dialog's) must go on serving posted and sent messages while it waits for an object, or a
// caller that relays to it through a message would wait for it in turn.
#pragma once

#include <cstdint>
#include <span>

#include "platform/base/Handle.h"

namespace plat {

// As waitForMultipleObjects (platform/sync/Sync.h), dispatching the thread's messages while nothing is
// signalled. A WM_QUIT taken meanwhile is posted again for the thread's own loop, and the wait goes on.
uint32_t waitPumping(std::span<const Handle> handles, uint32_t timeoutMs);
inline uint32_t waitPumping(Handle handle, uint32_t timeoutMs) {
    return waitPumping(std::span<const Handle>(&handle, 1), timeoutMs);
}

}  // namespace plat
