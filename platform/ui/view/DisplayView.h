// The window layer's view on an X11 display, drawn with FLTK. A program that shows windows links this
// library (libkivview) and opens the view on the thread that owns its windows; headless programs and the
// unit tests never link it, so they never need X. Once open, every visible top-level window of that
// thread appears on the display: a dialog is drawn from its model (dialogs/Dialog.h), any other window is
// painted by its own procedure (WM_PAINT) through the surface functions below, with its menu above it. A
// person's input becomes the same messages and notices a test driver makes. The view keeps only what a
// window system keeps for a window (its scroll bars, its caret): the text, the controls and their state
// live in the models.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/dialogs/Dialog.h"

namespace plat::view {

// Whether a program should show its windows on a display: VESK_VIEW "x11" says yes and "none" no;
// unset, yes when DISPLAY is set. `forced` (a program's own option) says yes whatever the rest says.
bool displayWanted(bool forced = false);

// Opens the display named by DISPLAY and attaches the view to the calling thread. false, with the
// reason in `why`, when no display can be opened; the program then runs headless.
bool openDisplay(std::string& why);
// Detaches the view and closes its windows (the display connection stays until the process ends).
void closeDisplay();
// For a program that is of no use without its windows (a dialog utility): opens the display, or says on
// standard error why it cannot ("<program>: needs a display: ...") and answers false, so that the
// program ends with a failure instead of waiting for a person who cannot see it.
bool requireDisplay(std::string_view program);

// ---- the surface of a window painted by its own procedure ----
// A fixed-pitch font of about `height` pixels, measured on the display: the width of a character and the
// height of a line.
struct FontMeasure {
    int width = 0;
    int lineHeight = 0;
    int ascent = 0;
};
FontMeasure measureFixedFont(int height);
// The client area's size in pixels (below the menu, within the scroll bars); 640 x 480 before the window
// is shown.
void clientSize(Hwnd hwnd, int& width, int& height);
// Draws one opaque run of text (OEM code page) with its top left at x, y of the client area, in `colour`
// (0x00BBGGRR) on white. Only while the window's WM_PAINT runs; ignored otherwise.
void drawText(Hwnd hwnd, int x, int y, std::string_view oemText, int fontHeight, uint32_t colour);
// The window's scroll bars and caret (any thread): they are drawn at the next redraw.
void setScrollBar(Hwnd hwnd, bool vertical, int position, int maximum);
void setCaret(Hwnd hwnd, bool shown, int x, int y, int width, int height);
// Asks for a redraw (any thread).
void invalidate(Hwnd hwnd);

// ---- for tests and people ----
// Dialog units to pixels, as the view lays dialogs out.
int dialogX(int units);
int dialogY(int units);
// The X window that shows `hwnd` (0 when it is not shown), and where the client area starts in it.
unsigned long xWindow(Hwnd hwnd);
int clientTop(Hwnd hwnd);
// The pixels of the window as shown (rgb, row by row); false when it is not shown.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
bool windowPixels(Hwnd hwnd, Pixels& out);
// The whole screen as a PNG file.
bool saveScreenshot(const std::filesystem::path& png);

}  // namespace plat::view
