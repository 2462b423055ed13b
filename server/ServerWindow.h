// The server window: class "KIVCTRLWndClass", title "KIVCTRL". Clients find it by both and send it
// their requests; the service launcher posts it WM_CLOSE.
#pragma once

#include <cstdint>

#include "platform/ui/Ui.h"

class Server;

// The window procedure: hands every message to the Server whose window it is (given to
// CreateServerWindow, kept in the window's user data). The class's one extra word holds the status
// window's block.
plat::LResult ServerWndProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam);

// Registers the class: 0, or the error of the registration.
uint32_t RegisterServerWindowClass();

// Creates the window for `server` (which starts the subsystem) and shows it minimised with display.on,
// else hidden. 0 when it cannot be created.
plat::Hwnd CreateServerWindow(Server& server);
