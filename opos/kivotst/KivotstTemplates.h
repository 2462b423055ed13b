// kivotst's windows as data: the main window (the dialog bar 128 above, the device list and the result
// tree side by side as the splitter lays them out, the status bar below), the claim time-out dialog 139,
// the About box 100, the menu 128 and the accelerators.
#pragma once

#include <memory>

#include "opos/kivotst/KivotstStrings.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/dialogs/DialogTemplate.h"
#include "platform/ui/dialogs/Menu.h"

namespace kivotst {

// The main window's size and the panes' places, in dialog units.
inline constexpr int32_t kFrameWidth = 480;
inline constexpr int32_t kFrameHeight = 280;
inline constexpr int32_t kBarHeight = 20;
inline constexpr int32_t kStatusHeight = 11;
inline constexpr int32_t kListWidth = kFrameWidth / 3;  // the splitter's left column: a third

inline plat::DialogTemplate mainFrameTemplate() {
    using plat::ControlKind;
    constexpr int32_t paneTop = kBarHeight;
    constexpr int32_t paneHeight = kFrameHeight - kBarHeight - kStatusHeight;
    return plat::DialogTemplate{
        std::string(kDocTemplate.substr(0, kDocTemplate.find('\n'))),
        kFrameWidth,
        kFrameHeight,
        {
            // the dialog bar
            {ControlKind::Static, -1, "Check Health Level :", {6, 6, 92, 8}},
            {ControlKind::ComboBox, IDC_LEVEL, "", {100, 4, 70, 12}},
            {ControlKind::Button, IDC_CHECK_HEALTH, "Check Health", {178, 3, 60, 14}},
            {ControlKind::Button, IDC_CLEAR_RESULTS, "Clear Results", {244, 3, 60, 14}},
            // the splitter's two panes
            {ControlKind::ListView,
             IDC_DEVICE_LIST,
             "",
             {0, paneTop, kListWidth, paneHeight},
             false,
             false,
             false,
             true,
             true},
            {ControlKind::TreeView,
             IDC_RESULT_TREE,
             "",
             {kListWidth, paneTop, kFrameWidth - kListWidth, paneHeight}},
            {ControlKind::StatusBar,
             IDC_STATUS_BAR,
             std::string(kReady),
             {0, kFrameHeight - kStatusHeight, kFrameWidth, kStatusHeight}},
        },
    };
}

inline plat::DialogTemplate claimTimeoutTemplate() {
    using plat::ControlKind;
    return plat::DialogTemplate{
        "Claim Timeout Settings",
        186,
        58,
        {
            {ControlKind::Static, -1, "Claim Timeout :", {7, 12, 52, 8}},
            {ControlKind::Edit, IDC_TIMEOUT_EDIT, "", {62, 10, 70, 12}},
            {ControlKind::Spin, IDC_TIMEOUT_SPIN, "", {132, 10, 10, 12}},
            {ControlKind::Static, -1, "(ms)", {146, 12, 20, 8}},
            {ControlKind::DefaultButton, plat::IDOK, "OK", {40, 36, 50, 14}},
            {ControlKind::Button, plat::IDCANCEL, "Cancel", {96, 36, 50, 14}},
        },
    };
}

inline plat::DialogTemplate aboutTemplate() {
    using plat::ControlKind;
    return plat::DialogTemplate{
        "About Health Check ...",
        200,
        80,
        {
            {ControlKind::Static, -1, "Health Check Version 1.4.3", {12, 12, 176, 14}},
            {ControlKind::Static, -1, "Version Info : 1.12", {12, 32, 176, 14}},
            {ControlKind::DefaultButton, plat::IDOK, "OK", {75, 58, 50, 14}},
        },
    };
}

inline std::shared_ptr<plat::Menu> mainMenu() {
    auto menu = std::make_shared<plat::Menu>();
    menu->popups = {
        {"&Test",
         {{"Claim Timeout ...", ID_CLAIM_TIMEOUT}, {"&Device", ID_TEST_DEVICE}, {}, {"E&xit", ID_APP_EXIT}}},
        {"&View", {{"&Refresh\tF5", ID_VIEW_REFRESH}, {}, {"&Status Bar", ID_VIEW_STATUS_BAR, true, true}}},
        {"&Help", {{"&About Health Check", ID_APP_ABOUT}}},
    };
    return menu;
}

inline constexpr plat::Accelerator kAccelerators[] = {
    {plat::FVIRTKEY, plat::VK_F5, ID_VIEW_REFRESH},
};

}  // namespace kivotst
