// A status-window view for a terminal: the window's visible part is drawn into a character screen of
// `columns` x `rows` with ANSI cursor addressing, one pixel per character cell. Repaint requests post
// WM_PAINT to the window, so the window's own thread draws, as with any other view.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "core/StatusWindowView.h"

class TextStatusView : public StatusWindowView {
  public:
    TextStatusView(std::ostream& out, int columns, int rows);

    void beep() override;
    void invalidate(plat::Hwnd hwnd, const PixelRect* rect, bool erase) override;
    void scrollContent(plat::Hwnd hwnd, int dx, int dy) override;
    void setCaretPosition(plat::Hwnd hwnd, int x, int y) override;
    FontHandle createFont(plat::Hwnd hwnd, const LogFont& font, FontMetrics& metrics) override;
    void windowSize(plat::Hwnd hwnd, int& width, int& height) override;
    PixelRect beginPaint(plat::Hwnd hwnd) override;
    void drawText(plat::Hwnd hwnd, int x, int y, std::string_view text, FontHandle font,
                  ColorRef colour) override;
    void endPaint(plat::Hwnd hwnd) override;

  private:
    void requestPaint(plat::Hwnd hwnd, const PixelRect& rect);

    std::mutex lock_;
    std::ostream& out_;
    const int columns_;
    const int rows_;
    PixelRect dirty_;
    bool paintPosted_ = false;
};
