// What the status window asks of whatever shows it. The library keeps the text, the cursor and the
// scroll state (KIVWindowInfo); a view turns the requests into pixels, a terminal, or nothing at all.
// This base class is the headless view: every request is dropped and every font measures 8 x 12.
//
// The window functions call the view while they hold the window's block lock, from any thread that
// prints: a view must be thread-safe and must not call the window functions back. A repaint request is
// only a request; the painting itself happens when the window's thread runs PaintKIVWindow.
#pragma once

#include <string>
#include <string_view>

#include "core/statuswindow/StatusWindowTypes.h"
#include "platform/ui/Ui.h"

class StatusWindowView {
  public:
    virtual ~StatusWindowView() = default;

    // The system's default beep.
    virtual void beep() {}

    // Asks for a repaint of `rect` (nullptr: the whole client area), the background erased first when
    // `erase` is set.
    virtual void invalidate(plat::Hwnd /*hwnd*/, const PixelRect* /*rect*/, bool /*erase*/) {}
    // Moves the client area's content by dx, dy pixels (positive: right, down); what was uncovered
    // needs a repaint.
    virtual void scrollContent(plat::Hwnd /*hwnd*/, int /*dx*/, int /*dy*/) {}
    // The scroll bar's position and range 0 to `maximum`.
    virtual void setScrollBar(plat::Hwnd /*hwnd*/, ScrollBarKind /*bar*/, int /*position*/, int /*maximum*/) {
    }

    // The caret (a text cursor of width x height pixels).
    virtual void createCaret(plat::Hwnd /*hwnd*/, int /*width*/, int /*height*/) {}
    virtual void showCaret(plat::Hwnd /*hwnd*/) {}
    virtual void hideCaret(plat::Hwnd /*hwnd*/) {}
    virtual void destroyCaret(plat::Hwnd /*hwnd*/) {}
    virtual void setCaretPosition(plat::Hwnd /*hwnd*/, int /*x*/, int /*y*/) {}

    // Creates a font from its description and measures it on the window.
    virtual FontHandle createFont(plat::Hwnd /*hwnd*/, const LogFont& /*font*/, FontMetrics& metrics) {
        metrics = {8, 12, 0};
        return 1;
    }
    virtual void deleteFont(plat::Hwnd /*hwnd*/, FontHandle /*font*/) {}

    // The window's outer size in pixels.
    virtual void windowSize(plat::Hwnd /*hwnd*/, int& width, int& height) {
        width = 640;
        height = 480;
    }

    // Painting: beginPaint answers the part that needs it (and takes the request away); drawText draws
    // one opaque, clipped run of text in the font and colour given, on the window's background colour.
    virtual PixelRect beginPaint(plat::Hwnd /*hwnd*/) { return {}; }
    virtual void drawText(plat::Hwnd /*hwnd*/, int /*x*/, int /*y*/, std::string_view /*text*/,
                          FontHandle /*font*/, ColorRef /*colour*/) {}
    virtual void endPaint(plat::Hwnd /*hwnd*/) {}

    // A row of text is complete: the cursor leaves it for the next row (a line end, or a wrap). `row` is
    // the whole row as the buffer holds it, trailing blanks included. A view that writes lines rather
    // than cells takes each line here, once.
    virtual void rowCompleted(plat::Hwnd /*hwnd*/, std::string_view /*row*/) {}

  protected:
    // The buffer's OEM text as UTF-8 for a terminal or a log: control characters, which would drive the
    // terminal, show as dots.
    static std::string printable(std::string_view oemText);
};
