// Dialogs on a display: a real X click on a button reaches the dialog's model as its notification, and
// what the view draws of the models changes with them. Each test runs its own Xvfb and leaves a
// screenshot in the build folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/ManualClock.h"
#include "platform/testsupport/UiDriver.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/view/DialogPainter.h"
#include "platform/ui/view/DisplayView.h"
#include "platform/ui/view/X11View.h"
#include "platform/ui/view/tests/XvfbDisplay.h"

namespace {

using namespace plat;

ControlTemplate make(ControlKind kind, int32_t id, std::string text, DialogRect rect) {
    ControlTemplate t;
    t.kind = kind;
    t.id = id;
    t.text = std::move(text);
    t.rect = rect;
    return t;
}

// A dialog laid out as the cash drawer's health check is: a group of labels and texts over three
// buttons.
DialogTemplate healthCheckLike() {
    DialogTemplate t{"Cash Drawer Interactive Health Check", 177, 126, {}};
    t.controls = {make(ControlKind::Button, 203, "&Open Drawer", {7, 105, 50, 14}),
                  make(ControlKind::Button, 202, "&Poll for Status", {63, 105, 50, 14}),
                  make(ControlKind::DefaultButton, IDOK, "&Close", {120, 105, 50, 14}),
                  make(ControlKind::GroupBox, -1, "Drawer Status", {7, 7, 163, 92}),
                  make(ControlKind::Static, -1, "Drawer present :", {19, 20, 0, 0}),
                  make(ControlKind::Icon, 209, "", {83, 20, 0, 0}),
                  make(ControlKind::Static, 204, "No Response", {103, 20, 54, 8}),
                  make(ControlKind::Static, 207, "Querying...", {103, 84, 54, 8})};
    return t;
}

// One Xvfb for the whole program: the display connection of a process lasts as long as the process.
class DialogOnDisplay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!viewtest::onPath("Xvfb") || !viewtest::onPath("xdotool")) return;
        display_ = std::make_unique<viewtest::XvfbDisplay>();
        std::string why;
        opened_ = display_->running() && view::openDisplay(why);
    }
    static void TearDownTestSuite() {
        view::closeDisplay();
        display_.reset();
    }
    void SetUp() override {
        if (!display_)
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps installs both)";
        ASSERT_TRUE(opened_) << "Xvfb did not start, or its display could not be opened";
    }
    static bool viewable(Hwnd hwnd) { return viewtest::viewable(view::xWindow(hwnd)); }

    static inline std::unique_ptr<viewtest::XvfbDisplay> display_;
    static inline bool opened_ = false;
};

TEST_F(DialogOnDisplay, ARealClickOnAButtonReachesTheModelAsItsNotification) {
    std::vector<uint32_t> commands;
    auto dialog =
        Dialog::create(healthCheckLike(), 0, [&](Dialog& d, uint32_t message, WParam wParam, LParam) {
            if (message != WM_COMMAND) return false;
            commands.push_back(static_cast<uint32_t>(wParam));
            if (commandId(wParam) == 202) d.control(207)->setText("12:00:00");
            return true;
        });
    ASSERT_NE(dialog, nullptr);
    dialog->control(209)->setImage(205);
    showWindow(dialog->hwnd(), SW_SHOW);
    ASSERT_TRUE(viewtest::pumpUntil([&] { return viewable(dialog->hwnd()); })) << "the dialog never mapped";

    // The middle of "&Poll for Status", in the window's own coordinates.
    const int x = view::dialogX(63 + 25);
    const int y = view::dialogY(105 + 7);
    viewtest::Child hand({"xdotool", "mousemove", "--window", std::to_string(view::xWindow(dialog->hwnd())),
                          std::to_string(x), std::to_string(y), "click", "1"});
    int status = 0;
    EXPECT_TRUE(viewtest::pumpUntil([&] { return !commands.empty(); })) << "no notification came";
    ASSERT_TRUE(viewtest::pumpUntil([&] { return hand.finished(status); }));
    EXPECT_EQ(status, 0) << "xdotool failed";
    EXPECT_EQ(commands, (std::vector<uint32_t>{static_cast<uint32_t>(makeCommand(202, BN_CLICKED))}));
    EXPECT_EQ(dialog->control(207)->text(), "12:00:00");

    // The redraw of the changed text has happened once the loop settles; then the picture is taken.
    viewtest::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    view::Pixels pixels;
    ASSERT_TRUE(view::windowPixels(dialog->hwnd(), pixels));
    EXPECT_EQ(pixels.width, view::dialogX(177));
    EXPECT_TRUE(view::saveScreenshot(viewtest::screenshotPath("dialog-click")));
}

// With the view on this thread a message box is a dialog on the display that a person answers.
TEST_F(DialogOnDisplay, AMessageBoxIsADialogOnTheDisplay) {
    std::string caption;
    bool mapped = false;
    setModalDialogHand([&](Dialog& d) {
        caption = d.caption();
        mapped = viewtest::pumpUntil([&] { return viewable(d.hwnd()); });
        UiDriver(d).click(IDNO);
    });
    EXPECT_EQ(messageBox(0, "Stop the server?", "KIVCTRL", MB_YESNO), IDNO);
    setModalDialogHand({});
    EXPECT_EQ(caption, "KIVCTRL");
    EXPECT_TRUE(mapped) << "the box never mapped";
}

// A box's text as the view draws it: every line of its label within the label's width in the view's
// font, and the label as tall as its lines, so that nothing is cut at the edge or the bottom (the texts
// kbdmapper shows: a failed save naming a long path, and the server not running with its number).
TEST_F(DialogOnDisplay, AMessageBoxShowsAllOfItsTextWithinItsLabel) {
    const std::string dll = "/opt/vesk-installations/terminal-0042/dll";
    const std::vector<std::string> texts = {
        "Save File " + dll + "/KBDKMAP.DAT failed: Permission denied: this user may not write in " + dll,
        " SubSystem Vesk For Windows is not Running rc = 337",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        int labels = 0;
        setModalDialogHand([&](Dialog& d) {
            EXPECT_TRUE(viewtest::pumpUntil([&] { return viewable(d.hwnd()); })) << "the box never mapped";
            for (const auto& control : d.controls()) {
                if (control->kind() != ControlKind::Static) continue;
                ++labels;
                int x = 0, y = 0, w = 0, h = 0;
                view::DialogPainter::place(*control, x, y, w, h);
                const std::string shown = control->text();
                int lines = 0;
                for (size_t start = 0; start <= shown.size(); ++lines) {
                    const size_t end = std::min(shown.find('\n', start), shown.size());
                    const std::string line = shown.substr(start, end - start);
                    EXPECT_LE(view::DialogPainter::textWidth(line), w) << line;
                    start = end + 1;
                }
                EXPECT_LE(lines * view::DialogPainter::lineHeight(), h) << shown;
                EXPECT_LE(x + w, view::dialogX(d.width()));
            }
            EXPECT_TRUE(view::saveScreenshot(viewtest::screenshotPath("message-box")));
            UiDriver(d).click(IDOK);
        });
        EXPECT_EQ(messageBox(0, text, "kbdmapper", MB_OK), IDOK);
        setModalDialogHand({});
        EXPECT_EQ(labels, 1);
    }
}

// A window painted by its procedure is redrawn at once after a quiet frame, and at most once a frame
// while it keeps asking: a burst of printing costs one paint, not one per loop pass.
int gPaints = 0;
LResult CountingProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    if (message == WM_PAINT) {
        ++gPaints;
        return 1;
    }
    return defWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(DialogOnDisplay, APaintedWindowIsRedrawnAtMostOnceAFrame) {
    ScopedManualClock clock;
    ASSERT_EQ(registerClass("ViewTestPainted", CountingProc, 0), 0u);
    const Hwnd hwnd = createWindow("ViewTestPainted", "painted", 0, 0, nullptr);
    showWindow(hwnd, SW_SHOWNORMAL);
    ASSERT_TRUE(viewtest::pumpUntil([&] { return viewable(hwnd) && gPaints > 0; }));
    const auto view = attachedView();
    auto settleNow = [] {
        Msg msg;
        while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) dispatchMessage(msg);
    };
    clock->advance(view::X11View::kFrameMs);
    const int before = gPaints;
    view::invalidate(hwnd);
    EXPECT_TRUE(viewtest::pumpUntil([&] { return gPaints == before + 1; })) << "the first redraw waits";
    view::invalidate(hwnd);
    view::invalidate(hwnd);
    settleNow();
    EXPECT_EQ(gPaints, before + 1) << "a second redraw within the frame is put off";
    EXPECT_EQ(view->nextServiceDue(), tickCount64() + view::X11View::kFrameMs - 0)
        << "and the loop is told when to come back";
    clock->advance(view::X11View::kFrameMs - 1);
    settleNow();
    EXPECT_EQ(gPaints, before + 1);
    clock->advance(1);
    EXPECT_TRUE(viewtest::pumpUntil([&] { return gPaints == before + 2; })) << "one redraw for both requests";
    EXPECT_EQ(view->nextServiceDue(), UINT64_MAX);
    destroyWindow(hwnd);
    unregisterClass("ViewTestPainted");
}

}  // namespace
