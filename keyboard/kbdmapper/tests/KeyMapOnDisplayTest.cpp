// The key map as a person meets it on a display: the dialog maps on an X server (Xvfb, started by the
// test), real clicks select a line and move it down (both lists in step) and quit, and a screenshot of
// it is left in the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "keyboard/kbdmapper/DeviceTypeNames.h"
#include "keyboard/kbdmapper/KbdMapperResources.h"
#include "keyboard/kbdmapper/KeyMapDialog.h"
#include "keyboard/kbdmapper/KeyMapFile.h"
#include "keyboard/kbdmapper/tests/KbdMapperFixture.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/view/DialogPainter.h"
#include "platform/ui/view/DisplayView.h"
#include "platform/ui/view/tests/XvfbDisplay.h"

namespace {

using namespace kbdmapper;
using kbdmappertest::lines;
using Strings = std::vector<std::string>;

class KeyMapOnDisplay : public kbdmappertest::KbdMapperFixture {
  protected:
    static void SetUpTestSuite() {
        if (!viewtest::onPath("Xvfb") || !viewtest::onPath("xdotool")) return;
        display_ = std::make_unique<viewtest::XvfbDisplay>();
        std::string why;
        opened_ = display_->running() && plat::view::openDisplay(why);
    }
    static void TearDownTestSuite() {
        plat::view::closeDisplay();
        display_.reset();
    }
    void SetUp() override {
        if (!display_)
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps installs both)";
        ASSERT_TRUE(opened_) << "Xvfb did not start, or its display could not be opened";
        KbdMapperFixture::SetUp();
    }

    // A real click in the dialog's window at a place in dialog units; true once xdotool is done.
    static bool click(plat::Hwnd dialog, int x, int y) {
        viewtest::Child hand({"xdotool", "mousemove", "--window", std::to_string(plat::view::xWindow(dialog)),
                              std::to_string(plat::view::dialogX(x)), std::to_string(plat::view::dialogY(y)),
                              "click", "1"});
        int status = -1;
        return viewtest::pumpUntil([&] { return hand.finished(status); }) && status == 0;
    }

    static inline std::unique_ptr<viewtest::XvfbDisplay> display_;
    static inline bool opened_ = false;
};

// The device list shows every line it can hold whole: the longest device-type name (or the number of a
// device without one) with port, slot and device number at their widest, within the list's width as
// the view draws it.
TEST_F(KeyMapOnDisplay, TheDeviceListShowsItsLongestLinesWhole) {
    auto dialog = plat::Dialog::create(
        deviceListTemplate(), 0, [](plat::Dialog&, uint32_t, plat::WParam, plat::LParam) { return false; });
    ASSERT_NE(dialog, nullptr);
    int x = 0, y = 0, w = 0, h = 0;
    plat::view::DialogPainter::place(*dialog->control(IDC_DEVICE_LIST), x, y, w, h);
    for (uint32_t number = 0; number <= 0xFF; ++number) {
        char line[160];
        std::snprintf(line, sizeof line, "%s @ (Port=0x%x,Slot=0x%x,DeviceNumber=0x%x) ",
                      deviceTypeName(number).c_str(), 0xFFu, 0xFFu, number);
        // The list draws its lines 4 pixels in from either edge.
        EXPECT_LE(plat::view::DialogPainter::textWidth(line), w - 8) << line;
    }
    EXPECT_LE(x + w, plat::view::dialogX(dialog->width()));
}

TEST_F(KeyMapOnDisplay, ShowsTheMapAndTakesRealClicks) {
    ASSERT_TRUE(KeyMapFile::save(mapPath(), {{"1e", "41"}, {"30", "42"}, {"2e", "43"}}));
    bool mapped = false, selected = false, moved = false, quit = false;
    Strings scanCodes, values;
    at("  SYSTEM_ATTACHED_KBD", [&](plat::Dialog& d, plat::UiDriver&) {
        const plat::Hwnd hwnd = d.hwnd();
        mapped = viewtest::pumpUntil([&] { return viewtest::viewable(plat::view::xWindow(hwnd)); });
        // The first line of the scan-code list (at 7,18, 62 wide).
        selected = click(hwnd, 7 + 20, 18 + 3) &&
                   viewtest::pumpUntil([&] { return d.listBox(IDC_SCAN_CODES)->curSel() == 0; });
        // "Move &Down" at 189,54 (45 by 14).
        moved = click(hwnd, 189 + 22, 54 + 7) &&
                viewtest::pumpUntil([&] { return d.listBox(IDC_SCAN_CODES)->curSel() == 1; });
        scanCodes = lines(d, IDC_SCAN_CODES);
        values = lines(d, IDC_MAPPING_VALUES);
        viewtest::pumpUntil([] { return false; }, std::chrono::milliseconds(200));  // the redraw
        plat::view::saveScreenshot(viewtest::screenshotPath("kbdmapper-key-map"));
        // "&Quit" at 234,174 (50 by 14).
        quit = click(hwnd, 234 + 25, 174 + 7) && viewtest::pumpUntil([&] { return d.ended(); });
    });
    KeyMapDialog keyMap("SYSTEM_ATTACHED_KBD", 0x81, 0, 0);
    keyMap.DoModal(0);
    EXPECT_TRUE(mapped) << "the dialog never mapped";
    EXPECT_TRUE(selected) << "the click on the first line did not select it";
    EXPECT_TRUE(moved) << "the click on Move Down did not reach the dialog";
    EXPECT_EQ(scanCodes, (Strings{"30", "1e", "2e"}));
    EXPECT_EQ(values, (Strings{"42", "41", "43"}));
    EXPECT_TRUE(quit) << "the click on Quit did not end the dialog";
}

}  // namespace
