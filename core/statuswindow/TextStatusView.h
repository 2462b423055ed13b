// A status-window view for a terminal: the window's visible part is drawn into a character screen of
// `columns` x `rows` with ANSI cursor addressing, one pixel per character cell. Repaint requests post
// WM_PAINT to the window, so the window's own thread draws, as with any other view. Text written below
// the visible rows scrolls the window down to it (a WM_VSCROLL posted to the window, as a hand on the
// scroll bar would), so that what was printed last is on the screen.
//
// The screen is the view's between ownScreen() and leaveScreen(): the first moves what the terminal
// showed before into its scroll-back and clears it, the second leaves the cursor on the line below the
// window's text, where whatever comes next is written.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "core/statuswindow/StatusWindowView.h"

class TextStatusView : public StatusWindowView {
  public:
    TextStatusView(std::ostream& out, int columns, int rows);

    void ownScreen();
    void leaveScreen();

    void beep() override;
    void invalidate(plat::Hwnd hwnd, const PixelRect* rect, bool erase) override;
    void scrollContent(plat::Hwnd hwnd, int dx, int dy) override;
    void setScrollBar(plat::Hwnd hwnd, ScrollBarKind bar, int position, int maximum) override;
    void setCaretPosition(plat::Hwnd hwnd, int x, int y) override;
    FontHandle createFont(plat::Hwnd hwnd, const LogFont& font, FontMetrics& metrics) override;
    void windowSize(plat::Hwnd hwnd, int& width, int& height) override;
    PixelRect beginPaint(plat::Hwnd hwnd) override;
    void drawText(plat::Hwnd hwnd, int x, int y, std::string_view text, FontHandle font,
                  ColorRef colour) override;
    void endPaint(plat::Hwnd hwnd) override;

  private:
    void requestPaint(plat::Hwnd hwnd, const PixelRect& rect);
    // Asks the window to scroll down so that the screen row `row` (below the screen) becomes its last.
    void follow(plat::Hwnd hwnd, int row);

    std::mutex lock_;
    std::ostream& out_;
    const int columns_;
    const int rows_;
    PixelRect dirty_;
    bool paintPosted_ = false;
    int topRow_ = 0;     // the window's first row on the screen (its vertical scroll position)
    int wantedTop_ = 0;  // the scroll position asked for last
    int usedRows_ = 0;   // screen rows that hold text
};
