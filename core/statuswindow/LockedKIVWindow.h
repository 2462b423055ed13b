// One status window's block, locked for the lifetime of this object, with the view its requests go to:
// the buffer edits, scrolling, painting and caret handling of the window functions. While it lives the
// block's lock is held, so a view called from here must not call the window functions back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/statuswindow/KIVWindowInfo.h"
#include "core/statuswindow/StatusWindowView.h"

class LockedKIVWindow {
  public:
    LockedKIVWindow(plat::Hwnd hwnd, KIVWindowInfo& block, StatusWindowView& view)
        : hwnd_(hwnd), b_(block), view_(view), guard_(block.lock) {}
    LockedKIVWindow(const LockedKIVWindow&) = delete;
    LockedKIVWindow& operator=(const LockedKIVWindow&) = delete;

    KIVWindowInfo& block() { return b_; }

    // Moves the caret to the cursor, when the window owns one.
    void placeCaret();

    // Column 0 of the next row (the view is told the row is complete); on the last row the buffer moves
    // up instead.
    void newLine();

    // One byte of printed or typed text: BEL beeps, BS steps back, CR and LF start the next row, any other
    // byte is stored at the cursor (and wraps at the last column while the wrap flag is set).
    void writeByte(uint8_t byte);

    void write(std::string_view text);

    // (Re-)creates the font from the description and takes its metrics.
    void measureFont();

    void deleteFont();

    // A scroll-bar message; 0 for a code that does not scroll.
    int scroll(ScrollBarKind bar, uint16_t code, uint16_t position);

    // A new client extent along one axis: the range shrinks or grows, and a position beyond the new
    // maximum scrolls back to it.
    void resize(ScrollBarKind bar, int extent);

    // Draws the cells the view reports as needing it, then places the caret.
    void paint();

    // The caret comes with the focus and goes with it.
    void focus();
    void unfocus();

  private:
    plat::Hwnd hwnd_;
    KIVWindowInfo& b_;
    StatusWindowView& view_;
    std::lock_guard<std::mutex> guard_;
};
