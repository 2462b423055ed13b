// The server's status window on a display (its own Xvfb): the window maps once restored, its pixels
// show the banner where the buffer holds it, and a real click on its menu's Status item prints the
// device list's heading into it. A screenshot is left in the build folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/statuswindow/KIVWindowInfo.h"
#include "core/statuswindow/StatusWindow.h"
#include "platform/ui/view/DisplayView.h"
#include "platform/ui/view/tests/XvfbDisplay.h"
#include "server/DisplayStatusView.h"
#include "server/Server.h"
#include "server/ServerPaths.h"
#include "server/ServerTexts.h"
#include "server/ServerWindow.h"
#include "server/tests/ServerTestSupport.h"

namespace {

// A row of the buffer as it stands (under the block's lock).
std::string bufferRow(plat::Hwnd hwnd, int row) {
    auto* block = static_cast<KIVWindowInfo*>(plat::getWindowPtr(hwnd, 0));
    if (!block) return {};
    std::lock_guard guard(block->lock);
    return std::string(block->text[row], KIVWindowInfo::kColumns);
}

bool bufferHolds(plat::Hwnd hwnd, std::string_view text) {
    for (int row = 0; row < KIVWindowInfo::kRows; ++row) {
        if (bufferRow(hwnd, row).find(text) != std::string::npos) return true;
    }
    return false;
}

// For each character cell of `row` that lies within the client area: whether it has ink (a dark pixel)
// on the screen, as '#', or none, as ' '.
std::string inkOfRow(plat::Hwnd hwnd, int row) {
    auto* block = static_cast<KIVWindowInfo*>(plat::getWindowPtr(hwnd, 0));
    plat::view::Pixels pixels;
    if (!block || !plat::view::windowPixels(hwnd, pixels)) return {};
    int width = 0, lineHeight = 0, left = 0, top = 0, clientWidth = 0, clientHeight = 0;
    {
        std::lock_guard guard(block->lock);
        width = block->charWidth;
        lineHeight = block->lineHeight;
        left = -block->horzScrollPos;
        top = plat::view::clientTop(hwnd) + row * lineHeight - block->vertScrollPos;
    }
    plat::view::clientSize(hwnd, clientWidth, clientHeight);
    std::string ink;
    for (int column = 0; (column + 1) * width + left <= clientWidth; ++column) {
        bool dark = false;
        for (int y = top; y < top + lineHeight && !dark; ++y) {
            for (int x = left + column * width; x < left + (column + 1) * width && !dark; ++x) {
                const size_t at =
                    (static_cast<size_t>(y) * static_cast<size_t>(pixels.width) + static_cast<size_t>(x)) * 3;
                dark = pixels.rgb[at] + pixels.rgb[at + 1] + pixels.rgb[at + 2] < 3 * 100;
            }
        }
        ink.push_back(dark ? '#' : ' ');
    }
    return ink;
}

TEST(StatusWindowOnDisplay, MapsShowsTheBannerAndItsMenuPrintsTheDeviceList) {
    if (!viewtest::onPath("Xvfb") || !viewtest::onPath("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps installs both)";
    viewtest::XvfbDisplay display;
    ASSERT_TRUE(display.running()) << "Xvfb did not start";
    std::string why;
    ASSERT_TRUE(plat::view::openDisplay(why)) << why;
    setStatusWindowView(std::make_shared<DisplayStatusView>());

    srvtest::ScratchRoot root;
    ServerFlags flags;
    flags.display = true;
    Server server(ServerPaths::ForRoot(root.path()), flags);
    const uint32_t registered = RegisterServerWindowClass();
    ASSERT_TRUE(registered == 0 || registered == plat::ERROR_CLASS_ALREADY_EXISTS) << registered;
    const plat::Hwnd hwnd = CreateServerWindow(server);
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(plat::getShowCommand(hwnd), plat::SW_MINIMIZE) << "display.on shows it minimised";
    // A person restores it.
    plat::showWindow(hwnd, plat::SW_RESTORE);
    ASSERT_TRUE(viewtest::pumpUntil([&] { return viewtest::viewable(plat::view::xWindow(hwnd)); }))
        << "the window never mapped";

    // The banner's cells have ink, the blanks around it none: the buffer is drawn cell by cell.
    const std::string banner(kBannerLine, std::strlen(kBannerLine) - 1);
    ASSERT_EQ(bufferRow(hwnd, 0).substr(0, banner.size()), banner);
    std::string expected;
    for (char c : bufferRow(hwnd, 0)) expected.push_back(c == ' ' ? ' ' : '#');
    std::string ink;
    EXPECT_TRUE(viewtest::pumpUntil([&] {
        ink = inkOfRow(hwnd, 0);
        return !ink.empty() && ink == expected.substr(0, ink.size());
    })) << "drawn: ["
        << ink << "]\nbuffer: [" << expected << "]";
    EXPECT_GE(ink.size(), banner.size());

    // Action > Status with the pointer: the title, then the first item of its pull-down.
    const std::string window = std::to_string(plat::view::xWindow(hwnd));
    viewtest::Child hand({"xdotool", "mousemove", "--window", window, "20", "12", "click", "1", "sleep",
                          "0.5", "mousemove", "--window", window, "40", "38", "click", "1"});
    EXPECT_TRUE(viewtest::pumpUntil([&] { return bufferHolds(hwnd, "  Name   (ss.pp.dd)  Status EC"); }))
        << "the Status item printed nothing";
    int status = 0;
    EXPECT_TRUE(viewtest::pumpUntil([&] { return hand.finished(status); }));
    EXPECT_EQ(status, 0);
    viewtest::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(plat::view::saveScreenshot(viewtest::screenshotPath("status-window")));

    plat::sendMessage(hwnd, plat::WM_CLOSE, 0, 0);
    plat::destroyWindow(hwnd);
    setStatusWindowView(nullptr);
    plat::view::closeDisplay();
}

}  // namespace
