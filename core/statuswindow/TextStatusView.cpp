/*
 * Draws a status window onto a terminal with ANSI escape sequences written to one output stream,
 * one character cell per pixel. Paint requests are clipped to the screen and merged into one dirty
 * rectangle, with at most one WM_PAINT pending until beginPaint hands the rectangle over and
 * resets it. drawText writes each clipped run at its cell, and endPaint flushes. Writes below the
 * screen post a WM_VSCROLL, and setScrollBar records the position the window settles on. Stream
 * writes and shared state go through lock_, which requestPaint and follow expect their callers to
 * hold.
 */
#include "core/statuswindow/TextStatusView.h"

#include <algorithm>
#include <string>

#include "core/statuswindow/StatusWindowTypes.h"

namespace {

// Edges are half-open, so a rectangle with no width or no height covers no cell; {2, 0, 2, 5} is
// empty.
bool isEmpty(const PixelRect& rect) {
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

// Smallest rectangle holding both; an empty side is dropped so it cannot stretch the result toward
// its corner.
PixelRect unite(const PixelRect& a, const PixelRect& b) {
    if (isEmpty(a)) return b;
    if (isEmpty(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

}  // namespace

// Sizes below 1 become 1, so clipping and the 1-based cursor addresses always have at least one
// cell.
TextStatusView::TextStatusView(std::ostream& out, int columns, int rows)
    : out_(out), columns_(std::max(1, columns)), rows_(std::max(1, rows)) {}

void TextStatusView::ownScreen() {
    std::lock_guard guard(lock_);
    // Line ends push what the terminal shows into its scroll-back rather than erase it.
    out_ << std::string(static_cast<size_t>(rows_) + 1, '\n') << "\x1b[H\x1b[J" << std::flush;
}

void TextStatusView::leaveScreen() {
    std::lock_guard guard(lock_);
    // ANSI rows count from 1, so row usedRows_ + 1 is the line just below the last row with text:
    // 3 used rows give ESC[4;1H. The min keeps it at most one row below the screen.
    out_ << "\x1b[" << std::min(usedRows_, rows_) + 1 << ";1H" << std::flush;
}

void TextStatusView::beep() {
    std::lock_guard guard(lock_);
    out_ << '\a' << std::flush;
}

// Clips to the screen and merges into dirty_. A failed post leaves paintPosted_ false, so the next
// request tries again.
void TextStatusView::requestPaint(plat::Hwnd hwnd, const PixelRect& rect) {
    const PixelRect clipped{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, columns_),
                            std::min(rect.bottom, rows_)};
    if (isEmpty(clipped)) return;
    dirty_ = unite(dirty_, clipped);
    if (!paintPosted_) paintPosted_ = plat::postMessage(hwnd, plat::WM_PAINT, 0, 0);
}

void TextStatusView::invalidate(plat::Hwnd hwnd, const PixelRect* rect, bool /*erase*/) {
    std::lock_guard guard(lock_);
    // A rectangle starting at or below the screen's last row means text past the bottom, so the
    // window is first asked to scroll to it.
    if (rect && rect->top >= rows_) follow(hwnd, rect->top);
    requestPaint(hwnd, rect ? *rect : PixelRect{0, 0, columns_, rows_});
}

void TextStatusView::follow(plat::Hwnd hwnd, int row) {
    // Position that makes row the last visible row: with rows_ 25, topRow_ 0 and row 30, top is 6.
    const int top = topRow_ + row - rows_ + 1;
    // Skips positions not beyond the last one asked for, so repeated writes post one scroll, and
    // positions too large for the 16-bit field.
    if (top <= wantedTop_ || top > 0xFFFF) return;
    // High word holds the position, low word SB_THUMBPOSITION.
    const auto wParam = static_cast<plat::WParam>((static_cast<uint32_t>(top) << 16) | SB_THUMBPOSITION);
    if (plat::postMessage(hwnd, plat::WM_VSCROLL, wParam, 0)) wantedTop_ = top;
}

void TextStatusView::setScrollBar(plat::Hwnd /*hwnd*/, ScrollBarKind bar, int position, int /*maximum*/) {
    if (bar != ScrollBarKind::Vertical) return;
    std::lock_guard guard(lock_);
    topRow_ = position;
    wantedTop_ = position;
}

void TextStatusView::scrollContent(plat::Hwnd hwnd, int /*dx*/, int /*dy*/) {
    // Cheaper to redraw a terminal than to move its text.
    std::lock_guard guard(lock_);
    requestPaint(hwnd, {0, 0, columns_, rows_});
}

void TextStatusView::setCaretPosition(plat::Hwnd /*hwnd*/, int x, int y) {
    if (x < 0 || y < 0 || x >= columns_ || y >= rows_) return;
    std::lock_guard guard(lock_);
    out_ << "\x1b[" << (y + 1) << ';' << (x + 1) << 'H' << std::flush;
}

FontHandle TextStatusView::createFont(plat::Hwnd /*hwnd*/, const LogFont& /*font*/, FontMetrics& metrics) {
    // Fixed metrics and handle 1 for every request; the font asked for is ignored.
    metrics = {1, 1, 0};
    return 1;
}

void TextStatusView::windowSize(plat::Hwnd /*hwnd*/, int& width, int& height) {
    width = columns_;
    height = rows_;
}

PixelRect TextStatusView::beginPaint(plat::Hwnd /*hwnd*/) {
    std::lock_guard guard(lock_);
    // Hands over all that was marked since the last paint; clearing the flag lets the next request
    // post a new WM_PAINT.
    const PixelRect update = dirty_;
    dirty_ = {};
    paintPosted_ = false;
    return update;
}

void TextStatusView::drawText(plat::Hwnd /*hwnd*/, int x, int y, std::string_view text, FontHandle /*font*/,
                              ColorRef /*colour*/) {
    if (y < 0 || y >= rows_ || x >= columns_) return;
    if (x < 0) {
        // A run starting left of the screen loses its first -x characters: x -3 with "abcdef"
        // draws "def" at column 0.
        const auto skip = static_cast<size_t>(-x);
        text = skip < text.size() ? text.substr(skip) : std::string_view{};
        x = 0;
    }
    // Cuts the run at the right edge: with 80 columns and x 78, two characters remain.
    text = text.substr(0, static_cast<size_t>(columns_ - x));
    std::lock_guard guard(lock_);
    // Only rows with a non-space character count as used, so blank padding does not move the line
    // leaveScreen leaves the cursor on.
    if (text.find_first_not_of(' ') != std::string_view::npos) usedRows_ = std::max(usedRows_, y + 1);
    // No flush here; endPaint flushes the whole paint at once.
    out_ << "\x1b[" << (y + 1) << ';' << (x + 1) << 'H' << printable(text);
}

void TextStatusView::endPaint(plat::Hwnd /*hwnd*/) {
    std::lock_guard guard(lock_);
    out_ << std::flush;
}
