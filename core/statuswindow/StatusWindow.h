// The status window: a plain text window of 80 columns and 200 rows that shows what the subsystem does.
// The server program owns the window (class, menu, message loop); its window procedure hands the
// messages to these functions, and the print functions (DebugPrint.h) write into the window that
// CreateKIVWindowInfo made the print target.
//
// Each window function takes the window first and answers 0 when the window has no information block,
// else 1 unless stated. The block lives in the window's first extra word, which the window class
// reserves.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/statuswindow/StatusWindowView.h"
#include "platform/ui/Ui.h"

// Makes the block (blank text, wrap on, the Terminal font), attaches it to the window, creates and
// measures the font, sends the window a WM_SIZE with its outer size and makes it the print target.
// 1, or -1 when no memory (or the window keeps no extra word for the block).
int CreateKIVWindowInfo(plat::Hwnd hwnd);
// Deletes the font, detaches and frees the block; the window is no longer the print target.
int DestroyKIVWindowInfo(plat::Hwnd hwnd);
// Paints the part of the window the view reports as needing it (WM_PAINT).
int PaintKIVWindow(plat::Hwnd hwnd);
// A new client size (WM_SIZE): scroll ranges, positions and bars.
int SizeKIVWindow(plat::Hwnd hwnd, uint16_t height, uint16_t width);
// WM_VSCROLL / WM_HSCROLL: line, page, thumb position, top, bottom; any other code answers 0.
int ScrollKIVWindowVert(plat::Hwnd hwnd, uint16_t code, uint16_t position);
int ScrollKIVWindowHorz(plat::Hwnd hwnd, uint16_t code, uint16_t position);
// WM_SETFOCUS: makes and shows the caret when the window has none, then places it.
int SetKIVWindowFocus(plat::Hwnd hwnd);
// WM_KILLFOCUS: hides and destroys the caret.
int KillKIVWindowFocus(plat::Hwnd hwnd);
// WM_CHAR: writes one character (typed characters are echoed).
int ProcessKIVWindowCharacter(plat::Hwnd hwnd, unsigned char character);
// Programs that keep their own text window on this block: the font `face` of `height` in place of the
// window's own (re-measured), and text written into the window whatever message the thread is serving.
int SetKIVWindowFont(plat::Hwnd hwnd, std::string_view face, int32_t height);
int WriteKIVWindowText(plat::Hwnd hwnd, std::string_view text);
// The messages every window showing this block routes alike: WM_SIZE, WM_PAINT, WM_SETFOCUS,
// WM_KILLFOCUS, WM_HSCROLL and WM_VSCROLL go to the functions above. True when `message` was one of
// them (the window procedure then answers 1).
bool RouteKIVWindowMessage(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam);
// The font dialog (FontDialog.h): on OK the colour and font change and the window is repainted.
int SelectKIVWindowFont(plat::Hwnd hwnd);

// Writes text into the print target as the print functions do; nothing when there is none, or when the
// calling thread is serving a message sent from another thread or process.
void clStatusWindowWrite(std::string_view text);

// Installs the view of every status window of the process; nullptr restores the headless one. Returns
// the previous view (nullptr for the headless one).
std::shared_ptr<StatusWindowView> setStatusWindowView(std::shared_ptr<StatusWindowView> view);
