// The status window on a display: the status window's requests turned into the view's surface calls
// (platform/ui/view/DisplayView.h). The window's thread paints it: the view's redraw sends WM_PAINT, and
// PaintKIVWindow draws the buffer's visible rows through drawText. Any thread may print; what it changes
// is only asked to be redrawn.
#pragma once

#include <mutex>

#include "core/statuswindow/StatusWindowView.h"

class DisplayStatusView : public StatusWindowView {
  public:
    void invalidate(plat::Hwnd hwnd, const PixelRect* rect, bool erase) override;
    void scrollContent(plat::Hwnd hwnd, int dx, int dy) override;
    void setScrollBar(plat::Hwnd hwnd, ScrollBarKind bar, int position, int maximum) override;
    void createCaret(plat::Hwnd hwnd, int width, int height) override;
    void showCaret(plat::Hwnd hwnd) override;
    void hideCaret(plat::Hwnd hwnd) override;
    void destroyCaret(plat::Hwnd hwnd) override;
    void setCaretPosition(plat::Hwnd hwnd, int x, int y) override;
    FontHandle createFont(plat::Hwnd hwnd, const LogFont& font, FontMetrics& metrics) override;
    void windowSize(plat::Hwnd hwnd, int& width, int& height) override;
    PixelRect beginPaint(plat::Hwnd hwnd) override;
    void drawText(plat::Hwnd hwnd, int x, int y, std::string_view text, FontHandle font,
                  ColorRef colour) override;

  private:
    struct Caret {
        bool made = false;
        bool shown = false;
        int x = 0, y = 0, width = 0, height = 0;
    };
    void showCaretState(plat::Hwnd hwnd);

    std::mutex lock_;
    Caret caret_;  // one caret, as a window system keeps one per thread
};
