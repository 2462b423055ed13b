/*
 * Does the buffer edits, scrolling, painting and caret work for one window while the guard member
 * holds its block lock for the object's lifetime. A cell's client position is its column times
 * charWidth, or row times lineHeight, minus the scroll position; placeCaret, writeByte and paint
 * share that formula. measureFont must run before paint, scroll or resize use charWidth and
 * lineHeight, and it keeps both at least 1. Text reaches the view as cell repaint requests and,
 * from newLine, as completed rows.
 */
#include "core/statuswindow/LockedKIVWindow.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLastColumn = KIVWindowInfo::kColumns - 1;
constexpr int kLastRow = KIVWindowInfo::kRows - 1;

}  // namespace

void LockedKIVWindow::placeCaret() {
    // Without a caret there is nothing to move; focus creates it and sets the flag.
    if (!b_.caret) return;
    view_.setCaretPosition(hwnd_, b_.cursorColumn * b_.charWidth - b_.horzScrollPos,
                           b_.cursorRow * b_.lineHeight - b_.vertScrollPos);
}

// Column 0 of the next row; on the last row the buffer moves up instead.
void LockedKIVWindow::newLine() {
    // The row is reported before the cursor leaves it, whole and with its trailing blanks.
    view_.rowCompleted(hwnd_, std::string_view(b_.text[b_.cursorRow], KIVWindowInfo::kColumns));
    b_.cursorColumn = 0;
    if (b_.cursorRow < kLastRow) {
        ++b_.cursorRow;
        return;
    }
    // Rows 1 to 199 move up to 0 to 198 and the cursor stays on the last row; every visible row
    // changed, so the whole area is repainted with erase.
    std::memmove(b_.text[0], b_.text[1], sizeof b_.text - sizeof b_.text[0]);
    std::memset(b_.text[kLastRow], ' ', sizeof b_.text[kLastRow]);
    view_.invalidate(hwnd_, nullptr, true);
}

void LockedKIVWindow::writeByte(uint8_t byte) {
    switch (byte) {
        case 7:
            view_.beep();
            return;
        case 8:
            // Backspace only moves the cursor; the character it leaves stays in the buffer.
            if (b_.cursorColumn > 0) --b_.cursorColumn;
            placeCaret();
            return;
        case 10:
        case 13:
            // CR and LF each start a new row, so a CR LF pair advances two rows and leaves a blank
            // one.
            newLine();
            placeCaret();
            return;
        default:
            break;
    }
    b_.text[b_.cursorRow][b_.cursorColumn] = static_cast<char>(byte);
    // Column 3 and row 2 with an 8 by 12 font and no scrolling give the cell rectangle (24, 24,
    // 32, 36).
    const PixelRect cell{b_.cursorColumn * b_.charWidth - b_.horzScrollPos,
                         b_.cursorRow * b_.lineHeight - b_.vertScrollPos, 0, 0};
    const PixelRect rect{cell.left, cell.top, cell.left + b_.charWidth, cell.top + b_.lineHeight};
    view_.invalidate(hwnd_, &rect, false);
    // With wrap off, the cursor stays on the last column and the next byte overwrites it.
    if (b_.cursorColumn < kLastColumn) {
        ++b_.cursorColumn;
    } else if (b_.wrap) {
        // The CR and LF of the wrap: the text goes on two rows further down.
        newLine();
        // Both newLine calls report a completed row: the wrapped one, then the row below as the
        // buffer holds it.
        placeCaret();
        newLine();
        placeCaret();
    }
}

void LockedKIVWindow::write(std::string_view text) {
    for (const char c : text) writeByte(static_cast<uint8_t>(c));
}

void LockedKIVWindow::measureFont() {
    // The old font is deleted before the new one replaces the handle.
    if (b_.font) view_.deleteFont(hwnd_, b_.font);
    FontMetrics metrics;
    b_.font = view_.createFont(hwnd_, b_.logFont, metrics);
    // At least 1, so the divisions in paint never divide by zero, even when a view measures zeros.
    b_.charWidth = std::max(1, metrics.averageCharWidth);
    b_.lineHeight = std::max(1, metrics.height + metrics.externalLeading);
}

void LockedKIVWindow::deleteFont() {
    if (b_.font) view_.deleteFont(hwnd_, b_.font);
    b_.font = 0;
}

int LockedKIVWindow::scroll(ScrollBarKind bar, uint16_t code, uint16_t position) {
    const bool vertical = bar == ScrollBarKind::Vertical;
    int& pos = vertical ? b_.vertScrollPos : b_.horzScrollPos;
    const int maximum = vertical ? b_.vertScrollMax : b_.horzScrollMax;
    const int line = vertical ? b_.lineHeight : b_.charWidth;
    const int page = vertical ? b_.clientHeight : b_.clientWidth;
    int step = 0;
    switch (code) {
        case SB_LINEUP:
            step = -line;
            break;
        case SB_LINEDOWN:
            step = line;
            break;
        case SB_PAGEUP:
            step = -page;
            break;
        case SB_PAGEDOWN:
            step = page;
            break;
        case SB_THUMBPOSITION:
            // The thumb reports an absolute position, so it becomes a step from the current one.
            step = position - pos;
            break;
        case SB_TOP:
            step = -pos;
            break;
        case SB_BOTTOM:
            step = maximum - pos;
            break;
        default:
            return 0;  // thumb tracking too: only the final position moves the view
    }
    // The step is clamped so the position stays within 0 to maximum: at position 10, maximum 100,
    // a page up of 300 gives clamp(-290, 0, 100) = 0, a step of -10.
    step = std::clamp(pos + step, 0, maximum) - pos;
    if (step != 0) {
        pos += step;
        if (vertical) {
            // The content moves opposite to the view: scrolling down by 12 moves the pixels up by
            // 12.
            view_.scrollContent(hwnd_, 0, -step);
        } else {
            view_.scrollContent(hwnd_, -step, 0);
        }
        view_.setScrollBar(hwnd_, bar, pos, maximum);
    }
    return 1;
}

void LockedKIVWindow::resize(ScrollBarKind bar, int extent) {
    const bool vertical = bar == ScrollBarKind::Vertical;
    int& pos = vertical ? b_.vertScrollPos : b_.horzScrollPos;
    int& maximum = vertical ? b_.vertScrollMax : b_.horzScrollMax;
    const int content =
        vertical ? KIVWindowInfo::kRows * b_.lineHeight : KIVWindowInfo::kColumns * b_.charWidth;
    // With lineHeight 12 the content is 2400 pixels; a 480-pixel client gives a maximum of 1920,
    // and a position of 2000 moves back 80 to 1920.
    maximum = std::max(0, content - extent);
    if (pos > maximum) {
        const int back = pos - maximum;
        pos = maximum;
        if (vertical) {
            view_.scrollContent(hwnd_, 0, back);
        } else {
            view_.scrollContent(hwnd_, back, 0);
        }
    }
    view_.setScrollBar(hwnd_, bar, pos, maximum);
}

void LockedKIVWindow::paint() {
    const PixelRect update = view_.beginPaint(hwnd_);
    if (update.right <= update.left || update.bottom <= update.top) {
        // Nothing to paint: every run would be clipped away.
        view_.endPaint(hwnd_);
        placeCaret();
        return;
    }
    // With vertScrollPos 24 and an update from 0 to 36, rows 2 to 5 are drawn; the drawn run is
    // clipped, so a row touching only the exclusive edge costs nothing visible.
    const int firstRow = std::clamp((b_.vertScrollPos + update.top) / b_.lineHeight, 0, kLastRow);
    const int lastRow = std::clamp((b_.vertScrollPos + update.bottom) / b_.lineHeight, 0, kLastRow);
    const int firstColumn = std::clamp((b_.horzScrollPos + update.left) / b_.charWidth, 0, kLastColumn);
    const int lastColumn = std::clamp((b_.horzScrollPos + update.right) / b_.charWidth, 0, kLastColumn);
    // Each run starts at the first column's cell edge, which may lie left of the update area.
    const int x = firstColumn * b_.charWidth - b_.horzScrollPos;
    for (int row = firstRow; row <= lastRow; ++row) {
        view_.drawText(hwnd_, x, row * b_.lineHeight - b_.vertScrollPos,
                       std::string_view(&b_.text[row][firstColumn], lastColumn - firstColumn + 1), b_.font,
                       b_.textColour);
    }
    view_.endPaint(hwnd_);
    placeCaret();
}

void LockedKIVWindow::focus() {
    if (!b_.caret) {
        // The caret takes the current cell size; the flag keeps repeated focus messages from
        // creating a second caret.
        view_.createCaret(hwnd_, b_.charWidth, b_.lineHeight);
        view_.showCaret(hwnd_);
        b_.caret = 1;
    }
    placeCaret();
}

void LockedKIVWindow::unfocus() {
    view_.hideCaret(hwnd_);
    view_.destroyCaret(hwnd_);
    b_.caret = 0;
}
