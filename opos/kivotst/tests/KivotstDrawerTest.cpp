// kivotst end to end: it tests the cash drawer on the simulated serial drawer through the CashDrawer
// control stand-in and the real service object, as registered in a scratch install's registry; the
// interactive level opens the service object's own dialog owned by kivotst's window; one run on a
// display (Xvfb, started by the test) selects the device and runs the test with real clicks; and the
// program itself ends well on a stop signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "opos/cashdrawer/tests/DrawerRig.h"
#include "opos/kivotst/CKivotstApp.h"
#include "opos/kivotst/KivotstStrings.h"
#include "opos/kivotst/KivotstTemplates.h"
#include "platform/process/ProcessControl.h"
#include "platform/process/tests/ScratchDir.h"
#include "platform/testsupport/UiDriver.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/view/DisplayView.h"
#include "platform/ui/view/tests/XvfbDisplay.h"

namespace {

using namespace kivotst;

std::vector<std::string> texts(const plat::TreeView& tree, plat::TreeView::Item parent) {
    std::vector<std::string> out;
    for (const auto item : tree.children(parent)) out.push_back(tree.text(item));
    return out;
}

// Whether process `pid` blocks `signal` (the "SigBlk" mask of its /proc status).
bool blocks(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

class KivotstDrawer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        setenv("VESK_NAMESPACE", ("kivotst" + std::to_string(::getpid())).c_str(), 1);
        rig_ = std::make_unique<opos::test::DrawerRig>(scratch_.path());
        ASSERT_EQ(opos::test::DrawerRig::runRegsvr(VESK_CASHDRAWER_CONTROL_LIBRARY), 0u);
    }
    void TearDown() override {
        plat::setModalDialogHand({});
        app_.reset();
        rig_.reset();
        opos::test::DrawerRig::removeClaims();
        unsetenv("VESK_NAMESPACE");
    }

    // kivotst started over the scratch install, its device CD1 selected by the models.
    CMainFrame& start() {
        app_ = std::make_unique<CKivotstApp>();
        EXPECT_EQ(app_->InitInstance(), CKivotstApp::Start::kShown);
        return *app_->frame();
    }
    plat::TreeView& tree() { return *app_->frame()->window().treeView(IDC_RESULT_TREE); }

    ScratchDir scratch_;
    std::unique_ptr<opos::test::DrawerRig> rig_;
    std::unique_ptr<CKivotstApp> app_;
};

TEST_F(KivotstDrawer, TestsTheSimulatedDrawerThroughTheServiceObject) {
    CMainFrame& frame = start();
    plat::ListView& list = *frame.window().listView(IDC_DEVICE_LIST);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.itemText(0, 0), "CD1");
    EXPECT_EQ(list.itemText(0, 1), "Cash Drawer");
    plat::UiDriver hand(frame.window());
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0));
    ASSERT_TRUE(hand.click(IDC_CHECK_HEALTH));

    const auto headers = tree().children(plat::TreeView::kRoot);
    ASSERT_EQ(headers.size(), 1u);
    const std::vector<std::string> top = texts(tree(), headers[0]);
    ASSERT_EQ(top.size(), 4u) << ::testing::PrintToString(top);
    EXPECT_EQ(top[0].rfind("Test Succeeded.  Health Text = \"Drawer is present.", 0), 0u) << top[0];
    EXPECT_EQ(top[1].rfind("Tested with OPOS.CashDrawer (\"Vesk OPOS CashDrawer Control stand-in", 0), 0u)
        << top[1];
    EXPECT_NE(top[1].find("Common Object. Version 1.4 Build 301."), std::string::npos) << top[1];
    EXPECT_EQ(top[2].rfind("Service Object = \"", 0), 0u) << top[2];
    EXPECT_NE(top[2].find("\" Version 1.4 Build 301."), std::string::npos) << top[2];
    EXPECT_EQ(top[3], "Details");
    const std::vector<std::string> steps = texts(tree(), tree().children(headers[0])[3]);
    ASSERT_EQ(steps.size(), 5u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps[0], "Open(\"CD1\")  RC = OPOS_SUCCESS");
    EXPECT_EQ(steps[1], "Enable(TRUE)");
    EXPECT_EQ(steps[2], "CheckHealth(1)  RC = OPOS_SUCCESS");
    EXPECT_EQ(steps[3].rfind("CheckHealthText() = \"Drawer is present.", 0), 0u) << steps[3];
    EXPECT_EQ(steps[4], "Close()  RC = OPOS_SUCCESS");

    // Tested again, the device opens again: the first test closed it.
    ASSERT_TRUE(hand.click(IDC_CHECK_HEALTH));
    const auto again = tree().children(plat::TreeView::kRoot);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(texts(tree(), again[1]).at(0).rfind("Test Succeeded.", 0), 0u);
}

TEST_F(KivotstDrawer, TheInteractiveLevelShowsTheServiceObjectsDialogOverKivotst) {
    CMainFrame& frame = start();
    plat::UiDriver hand(frame.window());
    ASSERT_TRUE(hand.select(IDC_LEVEL, 2));
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0));
    std::string caption;
    plat::Hwnd owner = 0;
    bool mainTookInput = true;
    plat::setModalDialogHand([&](plat::Dialog& d) {
        caption = d.caption();
        owner = d.owner();
        mainTookInput = frame.window().enabled();
        plat::UiDriver(d).click(plat::IDOK);
    });
    ASSERT_TRUE(hand.click(IDC_CHECK_HEALTH));
    EXPECT_EQ(caption, "Cash Drawer Interactive Health Check");
    EXPECT_EQ(owner, frame.hwnd());
    EXPECT_FALSE(mainTookInput) << "kivotst's window takes no input while the dialog runs";
    const auto header = tree().children(plat::TreeView::kRoot).at(0);
    EXPECT_EQ(texts(tree(), header).at(0),
              "Test Succeeded.  Health Text = \"Interactive health check completed.\"");
    EXPECT_TRUE(frame.window().enabled());
}

TEST_F(KivotstDrawer, OnADisplayARealClickSelectsTheDrawerAndRunsTheTest) {
    if (!viewtest::onPath("Xvfb") || !viewtest::onPath("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps installs both)";
    viewtest::XvfbDisplay display;
    ASSERT_TRUE(display.running()) << "Xvfb did not start";
    std::string why;
    ASSERT_TRUE(plat::view::openDisplay(why)) << why;
    CMainFrame& frame = start();
    const plat::Hwnd hwnd = frame.hwnd();
    ASSERT_TRUE(viewtest::pumpUntil([&] { return viewtest::viewable(plat::view::xWindow(hwnd)); }));
    // A real click at a point of the window's client area (pixels below the menu bar).
    auto click = [&](int x, int y) {
        viewtest::Child xdotool({"xdotool", "mousemove", "--window",
                                 std::to_string(plat::view::xWindow(hwnd)), std::to_string(x),
                                 std::to_string(plat::view::clientTop(hwnd) + y), "click", "1"});
        int status = -1;
        return viewtest::pumpUntil([&] { return xdotool.finished(status); }) && status == 0;
    };
    // The first row of the device list: below the column headings.
    ASSERT_TRUE(click(plat::view::dialogX(10), plat::view::dialogY(kBarHeight) + 2 + 18 + 8));
    EXPECT_TRUE(viewtest::pumpUntil([&] { return frame.window().listView(IDC_DEVICE_LIST)->selected(0); }))
        << "the click did not select the drawer";
    EXPECT_TRUE(viewtest::pumpUntil([&] { return frame.window().control(IDC_CHECK_HEALTH)->enabled(); }));
    // "Check Health" at 178,3 (60 by 14).
    ASSERT_TRUE(click(plat::view::dialogX(178 + 30), plat::view::dialogY(3 + 7)));
    EXPECT_TRUE(viewtest::pumpUntil([&] { return tree().children(plat::TreeView::kRoot).size() == 1; }))
        << "the click on Check Health did not run the test";
    const auto headers = tree().children(plat::TreeView::kRoot);
    if (!headers.empty()) {
        EXPECT_EQ(texts(tree(), headers[0]).at(0).rfind("Test Succeeded.", 0), 0u);
    }
    viewtest::pumpUntil([] { return false; }, std::chrono::milliseconds(200));  // the redraw
    plat::view::saveScreenshot(viewtest::screenshotPath("kivotst"));
    app_.reset();
    plat::view::closeDisplay();
}

// kivotst as a program on a display: SIGTERM closes its window as Exit does, and it ends with status 0.
TEST_F(KivotstDrawer, AStopSignalClosesTheProgramsWindowAndItEndsWell) {
    if (!viewtest::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    viewtest::XvfbDisplay display;
    ASSERT_TRUE(display.running()) << "Xvfb did not start";
    // Under the leak checker, fontconfig's caches (kept until the process ends) are not counted, as in
    // the tests' own processes that draw on a display.
    const std::filesystem::path suppressions = scratch_ / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\n";
    plat::SpawnOptions options;
    options.environment.emplace();
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("LSAN_OPTIONS=", 0) != 0) options.environment->push_back(*entry);
    options.environment->push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
    const std::vector<std::string> argv{"kivotst"};
    plat::Handle process = plat::kNullHandle;
    pid_t pid = 0;
    ASSERT_EQ(plat::spawnProcess(VESK_KIVOTST, argv, options, process, &pid), 0u);
    // A stop signal that comes once they are blocked is taken, whenever the window comes up; one that
    // came before would end the program at once.
    bool blocked = false;
    for (int tries = 0; tries < 3000 && !blocked; ++tries) {
        blocked = blocks(pid, SIGTERM);
        if (!blocked && plat::waitProcess(process, 10) == plat::WAIT_OBJECT_0) break;
    }
    ASSERT_TRUE(blocked) << "kivotst ended or never blocked its stop signals";
    ASSERT_EQ(plat::signalProcess(process, SIGTERM), 0u);
    EXPECT_EQ(plat::waitProcess(process, 30'000), plat::WAIT_OBJECT_0);
    uint32_t code = 0xFFFF;
    plat::getExitCodeProcess(process, code);
    EXPECT_EQ(code, 0u);
    if (code == plat::STILL_ACTIVE) plat::signalProcess(process, SIGKILL);
    plat::closeHandle(process);
}

}  // namespace
