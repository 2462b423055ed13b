// The key map as a person meets it on a display: the dialog maps on an X server (Xvfb, started by the
// test), real clicks select a line and move it down (both lists in step) and quit, and a screenshot of
// it is left in the build folder.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "keyboard/kbdmapper/KbdMapperResources.h"
#include "keyboard/kbdmapper/KeyMapDialog.h"
#include "keyboard/kbdmapper/KeyMapFile.h"
#include "keyboard/kbdmapper/tests/KbdMapperFixture.h"
#include "platform/ui/dialogs/DialogConstants.h"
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
