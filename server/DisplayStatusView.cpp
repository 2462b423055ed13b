/*
 * Turns the status window's drawing requests into the platform view's calls. Invalidation and
 * scrolling both just ask for a redraw of the whole window, and a paint always covers the full
 * client area. The caret is one record guarded by lock_: each caret call changes its fields, then
 * passes the whole state to the view through showCaretState, so the view always gets made, shown
 * and geometry together. A font handle is the font's pixel size.
 */
#include "server/DisplayStatusView.h"

#include <algorithm>

#include "platform/ui/view/DisplayView.h"

namespace {

// The status window asks for a tiny "Terminal" font (height 6): a raster font snapped to the nearest
// size it has. The display's fixed-pitch font starts at a size a person can read.
constexpr int kSmallestFont = 14;

}  // namespace

// The rectangle and the erase flag are ignored, so the whole window is redrawn.
void DisplayStatusView::invalidate(plat::Hwnd hwnd, const PixelRect*, bool) {
    plat::view::invalidate(hwnd);
}

// No pixels are moved: the redraw paints the scrolled rows from the buffer.
void DisplayStatusView::scrollContent(plat::Hwnd hwnd, int, int) {
    plat::view::invalidate(hwnd);
}

void DisplayStatusView::setScrollBar(plat::Hwnd hwnd, ScrollBarKind bar, int position, int maximum) {
    plat::view::setScrollBar(hwnd, bar == ScrollBarKind::Vertical, position, maximum);
}

void DisplayStatusView::showCaretState(plat::Hwnd hwnd) {
    // Called with lock_ held; the caret shows only when it is both made and shown.
    plat::view::setCaret(hwnd, caret_.made && caret_.shown, caret_.x, caret_.y, caret_.width, caret_.height);
}

void DisplayStatusView::createCaret(plat::Hwnd hwnd, int width, int height) {
    std::lock_guard guard(lock_);
    // A new caret keeps the last position and starts hidden until showCaret.
    caret_ = {true, false, caret_.x, caret_.y, width, height};
    showCaretState(hwnd);
}

void DisplayStatusView::showCaret(plat::Hwnd hwnd) {
    std::lock_guard guard(lock_);
    caret_.shown = true;
    showCaretState(hwnd);
}

void DisplayStatusView::hideCaret(plat::Hwnd hwnd) {
    std::lock_guard guard(lock_);
    caret_.shown = false;
    showCaretState(hwnd);
}

void DisplayStatusView::destroyCaret(plat::Hwnd hwnd) {
    std::lock_guard guard(lock_);
    caret_.made = false;
    caret_.shown = false;
    showCaretState(hwnd);
}

void DisplayStatusView::setCaretPosition(plat::Hwnd hwnd, int x, int y) {
    std::lock_guard guard(lock_);
    caret_.x = x;
    caret_.y = y;
    showCaretState(hwnd);
}

FontHandle DisplayStatusView::createFont(plat::Hwnd, const LogFont& font, FontMetrics& metrics) {
    // The sign of the height is dropped, then raised to the readable minimum: a height of -6
    // becomes 6, then 14.
    const int size = std::max(kSmallestFont, static_cast<int>(font.height < 0 ? -font.height : font.height));
    const plat::view::FontMeasure measure = plat::view::measureFixedFont(size);
    metrics = {measure.width, measure.lineHeight, 0};
    // drawText casts the handle back to this size.
    return static_cast<FontHandle>(size);
}

void DisplayStatusView::windowSize(plat::Hwnd hwnd, int& width, int& height) {
    plat::view::clientSize(hwnd, width, height);
}

PixelRect DisplayStatusView::beginPaint(plat::Hwnd hwnd) {
    int width = 0, height = 0;
    plat::view::clientSize(hwnd, width, height);
    return {0, 0, width, height};
}

void DisplayStatusView::drawText(plat::Hwnd hwnd, int x, int y, std::string_view text, FontHandle font,
                                 ColorRef colour) {
    plat::view::drawText(hwnd, x, y, text, static_cast<int>(font), colour);
}
