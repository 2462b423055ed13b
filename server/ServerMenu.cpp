/*
 * Builds the server window's menu model and its accelerator table; the message loop passes the
 * accelerators to the window layer, which turns Shift+Page Up and Down into commands.
 */
#include "server/ServerMenu.h"

#include "server/ServerMessages.h"

std::shared_ptr<plat::Menu> MakeServerMenu() {
    auto menu = std::make_shared<plat::Menu>();
    menu->popups = {
        {"&Action",
         {{"&Status", IDM_STATUS},
          {"&Verbose", IDM_VERBOSE},
          {"&Trace", IDM_TRACE},
          {},
          {"E&xit", IDM_EXIT}}},
        {"&Font", {{"&Modify...", IDM_FONT}}},
    };
    return menu;
}

std::span<const plat::Accelerator> ServerAccelerators() {
    // Static storage, so the returned span stays valid for the whole program.
    static constexpr plat::Accelerator kTable[] = {
        {plat::FVIRTKEY | plat::FSHIFT, plat::VK_PRIOR, IDM_SCROLL_UP},
        {plat::FVIRTKEY | plat::FSHIFT, plat::VK_NEXT, IDM_SCROLL_DOWN},
    };
    return kTable;
}
