// A window of this process: its class, owner thread, parent, extra words and show state. Only the owner
// thread calls its procedure; the words and the show state may be read and written by any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/WindowClass.h"

namespace plat::ui {

struct Window {
    Window(Hwnd handle, std::shared_ptr<const WindowClass> windowClass, uint32_t owner, Hwnd parentWindow,
           uint32_t windowStyle)
        : hwnd(handle),
          cls(std::move(windowClass)),
          ownerTid(owner),
          parent(parentWindow),
          style(windowStyle),
          words((cls->extraBytes + 3) / 4) {}

    LResult call(uint32_t message, WParam wParam, LParam lParam) const {
        return cls->proc(hwnd, message, wParam, lParam);
    }

    const Hwnd hwnd;
    const std::shared_ptr<const WindowClass> cls;
    const uint32_t ownerTid;
    const Hwnd parent;
    const uint32_t style;
    std::vector<std::atomic<uint64_t>> words;  // one per 4 extra bytes, each 64 bits wide
    std::atomic<uint64_t> userData{0};
    std::atomic<bool> visible{false};
    std::atomic<int32_t> showCommand{-1};
    bool destroying = false;  // owner thread only
    Hwnd previousActive = 0;  // the thread's active window before this one was shown (owner thread only)
};

}  // namespace plat::ui
