// Draws a dialog from its model and finds what a pointer position hits: the dialog layer's controls as
// FLTK draws them. Only draws and answers; it keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ui/dialogs/Dialog.h"

namespace plat::view {

class DialogPainter {
  public:
    // What a click at a point of the dialog hits.
    struct Hit {
        Control* control = nullptr;
        int32_t index = -1;      // a line of a list box or list view
        uint32_t item = 0;       // a tree item
        bool toggleBox = false;  // the tree item's open/close box
    };

    // `top`: where the dialog's client area starts in the window (below a main window's menu bar);
    // hitTest takes points of the client area.
    static void draw(Dialog& dialog, int width, int height, int top = 0);
    static Hit hitTest(Dialog& dialog, int x, int y);
    // The control's place in pixels.
    static void place(const Control& control, int& x, int& y, int& w, int& h);
    // A line of text as the painter draws it: its width and the height of a line, in pixels (the
    // display must be open). What a layout test measures a label's lines with.
    static int textWidth(std::string_view line);
    static int lineHeight();
    static constexpr int kRowHeight = 16;
};

}  // namespace plat::view
