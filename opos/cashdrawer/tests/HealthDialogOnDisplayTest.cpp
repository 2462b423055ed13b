// The interactive health check as a person meets it on a display: the service object's own dialog maps
// on an X server (Xvfb, started by the test), a real click on "&Poll for Status" and then on "&Close"
// reaches it, and a screenshot of it is left in the build folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/tests/CashDrawerControlCalls.h"
#include "opos/cashdrawer/tests/DrawerRig.h"
#include "platform/process/tests/ScratchDir.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/view/DisplayView.h"
#include "platform/ui/view/tests/XvfbDisplay.h"

namespace {

using namespace opos;

class HealthDialogOnDisplay : public ::testing::Test {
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
        ASSERT_FALSE(scratch_.path().empty());
        setenv("VESK_NAMESPACE", ("cdview" + std::to_string(::getpid())).c_str(), 1);
        rig_ = std::make_unique<test::DrawerRig>(scratch_.path());
    }
    void TearDown() override {
        rig_.reset();
        test::DrawerRig::removeClaims();
        unsetenv("VESK_NAMESPACE");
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
    ScratchDir scratch_;
    std::unique_ptr<test::DrawerRig> rig_;
};

TEST_F(HealthDialogOnDisplay, ShowsTheDrawerAndTakesRealClicks) {
    // An application on the CashDrawer control.
    const plat::ComPtr<plat::IDispatch> c = test::makeCashDrawerControl();
    ASSERT_TRUE(c);
    ASSERT_EQ(test::openControl(c.get(), "CD1"), OPOS_SUCCESS);
    test::callControl(c.get(), "DeviceEnabled", plat::DISPATCH_PROPERTYPUT, {test::boolValue(true)});
    ASSERT_TRUE(plat::modalDialogCanBeAnswered()) << "the view is attached to this thread";

    bool mapped = false, answered = false, polled = false, closedByClick = false;
    // No hand drives the models here: the hand only waits for the window and clicks it as a person would.
    plat::setModalDialogHand([&](plat::Dialog& d) {
        const plat::Hwnd hwnd = d.hwnd();
        mapped = viewtest::pumpUntil([&] { return viewtest::viewable(plat::view::xWindow(hwnd)); });
        answered = viewtest::pumpUntil([&] { return d.control(204)->text() == "Present"; });
        rig_->drawer().setMuted(true);
        if (!rig_->drawer().settle()) ADD_FAILURE() << "the drawer's last words were never taken";
        // "&Poll for Status" at 63,105 (50 by 14): the display clears to "Querying..." and stays so.
        polled = click(hwnd, 63 + 25, 105 + 7) &&
                 viewtest::pumpUntil([&] { return d.control(207)->text() == "Querying..."; });
        viewtest::pumpUntil([] { return false; }, std::chrono::milliseconds(200));  // the redraw
        plat::view::saveScreenshot(viewtest::screenshotPath("cash-drawer-health-check"));
        // "&Close" at 120,105 ends the dialog.
        closedByClick = click(hwnd, 120 + 25, 105 + 7) && viewtest::pumpUntil([&] { return d.ended(); });
        if (!closedByClick) d.endDialog(2);
    });
    EXPECT_EQ(test::callControl(c.get(), "CheckHealth", plat::DISPATCH_METHOD, {test::longValue(3)}),
              OPOS_SUCCESS);
    plat::setModalDialogHand({});
    EXPECT_TRUE(mapped) << "the dialog never mapped";
    EXPECT_TRUE(answered) << "the drawer's answer never showed";
    EXPECT_TRUE(polled) << "the click on Poll did not reach the dialog";
    EXPECT_TRUE(closedByClick) << "the click on Close did not end the dialog";
    // Closed as an application closes it: an enabled device's event thread holds the control, so only
    // the Close lets the service object, its port and its claim objects go.
    EXPECT_EQ(test::callControl(c.get(), "Close", plat::DISPATCH_METHOD), OPOS_SUCCESS);
}

}  // namespace
