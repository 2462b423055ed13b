#include "server/ServerWindow.h"

#include "core/requests/RequestEnvelope.h"
#include "server/Server.h"
#include "server/ServerMenu.h"
#include "server/ServerMessages.h"

namespace {

// The status window's block.
constexpr uint32_t kWindowExtraBytes = 4;

}  // namespace

plat::LResult ServerWndProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    auto* server = static_cast<Server*>(plat::getWindowPtr(hwnd, plat::GWLP_USERDATA));
    if (message == plat::WM_CREATE) {
        const auto* create = reinterpret_cast<const plat::CreateStruct*>(lParam);
        server = create != nullptr ? static_cast<Server*>(create->createParam) : nullptr;
        plat::setWindowPtr(hwnd, plat::GWLP_USERDATA, server);
    }
    if (server == nullptr) return plat::defWindowProc(hwnd, message, wParam, lParam);
    // Nothing the server does for one message may end the program.
    try {
        return server->WindowProc(hwnd, message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

uint32_t RegisterServerWindowClass() {
    // The one window that serves the store's users: every member of the group sends its requests here,
    // and the window procedure judges each sender by what it asks (SenderIdentity.h).
    return plat::registerClass(kServerWindowClass, ServerWndProc, kWindowExtraBytes, plat::kServesOtherUsers);
}

plat::Hwnd CreateServerWindow(Server& server) {
    const plat::Hwnd hwnd =
        plat::createWindow(kServerWindowClass, kServerWindowTitle, WS_OVERLAPPEDWINDOW, 0, &server);
    if (hwnd == 0) return 0;
    plat::setMenu(hwnd, MakeServerMenu());
    plat::showWindow(hwnd, server.flags().display ? plat::SW_MINIMIZE : plat::SW_HIDE);
    plat::updateWindow(hwnd);
    return hwnd;
}
