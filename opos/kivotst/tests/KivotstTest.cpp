// kivotst on the window layer's models (headless): the device list from registry fixtures, the health
// test against scripted fake controls (one table of outcomes, each tree compared whole), and the main
// window's commands as a person uses them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "opos/kivotst/CClaimTimeoutDlg.h"
#include "opos/kivotst/CCommonObject.h"
#include "opos/kivotst/CKivotstApp.h"
#include "opos/kivotst/CMainFrame.h"
#include "opos/kivotst/KivotstStrings.h"
#include "opos/kivotst/OposDeviceSetup.h"
#include "opos/kivotst/tests/FakeControl.h"
#include "platform/com/Apartment.h"
#include "platform/process/tests/ScratchDir.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/ManualClock.h"
#include "platform/testsupport/UiDriver.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace {

using namespace kivotst;
using test::ControlScript;
using test::FakeControls;

// Creates an empty device key under a class key; the tests list a device from the key alone, with
// no ProgID or values. Because this helper returns void, a failed ASSERT_EQ returns only from the
// helper, not from the calling test.
void addDevice(const std::string& classKey, const std::string& name) {
    plat::Handle key = 0;
    ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE,
                                 "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + classKey + "\\" + name, key),
              0u);
    plat::regCloseKey(key);
}

// The tree as lines: two spaces per level, the image number, "*" for a bold item, the text.
void treeLines(const plat::TreeView& tree, plat::TreeView::Item parent, int depth,
               std::vector<std::string>& out) {
    // Depth first, so each item is followed by its whole subtree: a header line "1 *D1 was tested
    // at 00:00:00." comes before its child "  6 Test Succeeded.  Health Text = ...".
    for (const plat::TreeView::Item item : tree.children(parent)) {
        out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(tree.image(item)) +
                      (tree.bold(item) ? " *" : " ") + tree.text(item));
        treeLines(tree, item, depth + 1, out);
    }
}

std::vector<std::string> treeLines(const plat::TreeView& tree) {
    std::vector<std::string> out;
    treeLines(tree, plat::TreeView::kRoot, 0, out);
    return out;
}

class Kivotst : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        // Each test reads and writes its own registry file in the scratch directory, so each
        // starts with no OPOS keys.
        plat::regSetStorePath(scratch_ / "registry.dat");
        // UTC together with the manual clock makes every result header end in "was tested at
        // 00:00:00.".
        setenv("TZ", "UTC0", 1);
        tzset();
        previousClock_ = plat::setClock(&clock_);  // 2000-01-01 00:00:00
        // An apartment for the class objects that FakeControls registers and the controls the app
        // creates from them.
        plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED);
        // Message boxes are recorded in boxes_ and answered OK, so a refusal can be checked
        // without a person.
        previousBox_ =
            plat::setMessageBoxBackend([this](plat::Hwnd, std::string_view text, std::string_view, uint32_t) {
                boxes_.emplace_back(text);
                return plat::IDOK;
            });
    }
    // The window and document go before the fakes, so controls are released before their class
    // objects are revoked; COM is uninitialized only after all three are gone.
    void TearDown() override {
        frame_.reset();
        doc_.reset();
        fakes_.reset();
        plat::setMessageBoxBackend(previousBox_);
        plat::setModalDialogHand({});
        plat::CoUninitialize();
        plat::setClock(previousClock_);
        // An empty path takes the registry store off the scratch file.
        plat::regSetStorePath({});
    }

    // The document and the main window over the registry as it stands.
    // The OPOS root key with no class under it.
    static void makeRoot() {
        plat::Handle key = 0;
        plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS", key);
        plat::regCloseKey(key);
    }
    // Each call replaces the document and window; the device list is read from the registry here,
    // so keys added later appear only after a refresh.
    CMainFrame& open() {
        doc_ = std::make_unique<CKivotstDoc>();
        EXPECT_TRUE(doc_->OnNewDocument());
        frame_ = CMainFrame::Create(*doc_);
        EXPECT_TRUE(frame_);
        return *frame_;
    }
    plat::ListView& list() { return *frame_->window().listView(IDC_DEVICE_LIST); }
    plat::TreeView& tree() { return *frame_->window().treeView(IDC_RESULT_TREE); }
    // Each row as name|type|item data, in list order, so whole lists compare in one expectation.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int32_t r = 0; r < list().count(); ++r)
            out.push_back(list().itemText(r, 0) + "|" + list().itemText(r, 1) + "|" +
                          std::to_string(list().itemData(r)));
        return out;
    }
    // Returns -1 when no row has that name.
    int32_t rowOf(const std::string& name) {
        for (int32_t r = 0; r < list().count(); ++r)
            if (list().itemText(r, 0) == name) return r;
        return -1;
    }

    ScratchDir scratch_;
    plat::ManualClock clock_;
    plat::Clock* previousClock_ = nullptr;
    plat::MessageBoxBackend previousBox_;
    std::vector<std::string> boxes_;
    std::unique_ptr<FakeControls> fakes_ = std::make_unique<FakeControls>();
    std::unique_ptr<CKivotstDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
};

// ---- the device list ----

TEST_F(Kivotst, WithoutTheOposRootKeyThereIsNoDocumentAndNoWindow) {
    // No registry file means no root key: InitInstance reports kNoDocument and no frame is made.
    CKivotstApp app;
    EXPECT_EQ(app.InitInstance(), CKivotstApp::Start::kNoDocument);
    EXPECT_EQ(app.frame(), nullptr);
}

// Finding no OPOS device is said with the key and the registry file it was looked for in: no root key,
// a root key with no device under it; a list with a device says nothing.
TEST_F(Kivotst, NoDevicesAreSaidWithTheRegistryFileTheyWereLookedForIn) {
    const std::string file = (scratch_ / "registry.dat").string();
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\n";
    // Which of the ways a registry file gives no key: it is not there, it is empty, a line does not
    // parse, or it parses and lacks the key. The store's own line on a fault comes besides.
    const struct {
        const char* what;
        const char* text;  // nullptr: no file
        std::string said;
    } cases[] = {
        {"no file", nullptr, " does not exist\n"},
        {"an empty file", "", " is empty\n"},
        {"a line that does not parse", "VESK REGISTRY 1\n[HKEY_LOCAL_MACHINE\\A]\ngarbage\n",
         " does not parse at line 3\n"},
        {"no key", "VESK REGISTRY 1\n", " has no key " + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first so each case starts from its own content; a null text leaves no file at
        // all.
        std::filesystem::remove(file);
        if (c.text != nullptr) std::ofstream(file) << c.text;
        // The store writes its own line about the fault to stderr; that output is captured and
        // dropped so only the notice is compared.
        testing::internal::CaptureStderr();
        CKivotstApp app;
        const CKivotstApp::Start start = app.InitInstance();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.NoDevicesNotice(start), "kivotst: no OPOS devices: the registry file " + file + c.said);
    }
    std::filesystem::remove(file);
    // Named by VESK_REGISTRY, the file is said to be looked for where the variable points.
    plat::regSetStorePath({});
    // The variable's earlier value is saved and restored below, or the variable is unset if it was
    // absent.
    const char* before = std::getenv("VESK_REGISTRY");
    const std::string previous = before != nullptr ? before : "";
    const std::string named = (scratch_ / "named.dat").string();
    setenv("VESK_REGISTRY", named.c_str(), 1);
    {
        CKivotstApp app;
        const CKivotstApp::Start start = app.InitInstance();
        EXPECT_EQ(app.NoDevicesNotice(start), "kivotst: no OPOS devices: the registry file " + named +
                                                  " does not exist (named by VESK_REGISTRY)\n");
    }
    if (before != nullptr) {
        setenv("VESK_REGISTRY", previous.c_str(), 1);
    } else {
        unsetenv("VESK_REGISTRY");
    }
    // Back to the scratch store: a root key alone gives the "has none under" notice, and once a
    // device exists the notice is empty.
    plat::regSetStorePath(scratch_ / "registry.dat");
    makeRoot();
    {
        CKivotstApp app;
        const CKivotstApp::Start start = app.InitInstance();
        ASSERT_EQ(start, CKivotstApp::Start::kShown);
        EXPECT_EQ(app.NoDevicesNotice(start),
                  "kivotst: no OPOS devices: the registry file " + file + " has none under " + key);
    }
    addDevice("CashDrawer", "drawer1");
    {
        CKivotstApp app;
        const CKivotstApp::Start start = app.InitInstance();
        ASSERT_EQ(start, CKivotstApp::Start::kShown);
        EXPECT_EQ(app.NoDevicesNotice(start), "");
    }
}

TEST_F(Kivotst, ListsEachClassesDevicesSortedByNameWithTheClassDisplayName) {
    // Names mix case to show the order ignores it: "Drawer1" sorts before "drawer2", and "auth"
    // from another class sorts before both.
    addDevice("CashDrawer", "drawer2");
    addDevice("CashDrawer", "Drawer1");
    addDevice("CashDrawer", "drawer3");
    addDevice("CAT", "auth");
    addDevice("SignatureCapture", "Pad");
    plat::Handle key = 0;
    // A class key with no device keys under it adds no row.
    plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale",
                       key);  // no devices
    plat::regCloseKey(key);
    addDevice("UnknownClass", "ignored");  // not one of the 19 classes
    open();
    // Case-insensitive order across the classes.
    EXPECT_EQ(rows(), (std::vector<std::string>{"auth|Credit Authorizatoin Terminal|61449",
                                                "Drawer1|Cash Drawer|61465", "drawer2|Cash Drawer|61465",
                                                "drawer3|Cash Drawer|61465", "Pad|Signature Capture|61463"}));
    ASSERT_EQ(list().columns().size(), 2u);
    EXPECT_EQ(list().columns()[0].heading, "Device Name");
    EXPECT_EQ(list().columns()[1].heading, "Device Type");
    // The first column narrowed to the longest name, the second fitted to its heading.
    EXPECT_EQ(list().columns()[0].width, 16 + CKivotstView::TextWidth("drawer2") + 2);
    EXPECT_EQ(list().columns()[1].width, CKivotstView::TextWidth("Device Type"));
}

TEST_F(Kivotst, RefreshBothByCommandAndByF5ReadsTheRegistryAgain) {
    addDevice("LineDisplay", "LD1");
    open();
    EXPECT_EQ(list().count(), 1);
    addDevice("ToneIndicator", "Tone1");
    EXPECT_EQ(list().count(), 1) << "the list changes only on Refresh";
    plat::UiDriver hand(frame_->window());
    // The command is dispatched by settle, so the list is read only after the refresh has run.
    EXPECT_TRUE(hand.chooseMenu(ID_VIEW_REFRESH));
    plat::UiDriver::settle();
    EXPECT_EQ(rows(), (std::vector<std::string>{"LD1|Line Display|61454", "Tone1|Tone Indicator|61464"}));
    // "A-Scanner" sorts first, so finding it in row 0 proves F5 read the registry again.
    addDevice("Scanner", "A-Scanner");
    EXPECT_TRUE(hand.press(plat::VK_F5));
    plat::UiDriver::settle();
    EXPECT_EQ(list().count(), 3);
    EXPECT_EQ(list().itemText(0, 0), "A-Scanner");
}

TEST_F(Kivotst, TheSimulatedTerminalsSetUpListsItsThreeDevices) {
    // No libraries are registered here: listing reads only the device keys that writeOposDevices
    // creates.
    ASSERT_EQ(writeOposDevices(), 0u);
    open();
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"CashDrawer1|Cash Drawer|61465", "LineDisplay1|Line Display|61454",
                                        "ToneIndicator1|Tone Indicator|61464"}));
}

// ---- the health test against scripted controls ----

struct TestCase {
    const char* name;
    const char* classKey;
    ControlScript script;
    // The health check level from 1 to 3; the combo box index is one less.
    int32_t level;
    // The expected result tree in treeLines form; calls is the expected fake log in order.
    std::vector<std::string> tree;
    std::vector<std::string> calls;
};

// A script: the defaults with one change.
template <typename Change>
ControlScript script(Change change) {
    // Starts from the defaults, so each case's change is the only difference from
    // UnclaimedClassSucceeds.
    ControlScript s;
    change(s);
    return s;
}

// gtest prints a parameter with this, so a failure names the case instead of dumping the struct's
// bytes.
void PrintTo(const TestCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<TestCase>& testCases() {
    // In these cases Claim is issued for LineDisplay, Scanner and SignatureCapture but not for
    // CashDrawer, ToneIndicator, HardTotals or KeyLock. A failed Open ends the test with no Close,
    // while a failed Claim is still followed by Close. A control that lacks a member is never
    // opened: only InitNew is logged.
    static const std::vector<TestCase> cases = {
        {"UnclaimedClassSucceeds",
         "CashDrawer",
         {},
         1,
         {"1 *D1 was tested at 00:00:00.", "  6 Test Succeeded.  Health Text = \"Fine.\"",
          "  5 Tested with OPOS.CashDrawer (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  5 Service Object = \"Fake SO\" Version 1.2 Build 3.", "  3 Details",
          "    6 Open(\"D1\")  RC = OPOS_SUCCESS", "    5 Enable(TRUE)",
          "    6 CheckHealth(1)  RC = OPOS_SUCCESS", "    5 CheckHealthText() = \"Fine.\"",
          "    6 Close()  RC = OPOS_SUCCESS"},
         {"InitNew", "Open(D1)", "DeviceEnabled=-1", "CheckHealth(1)", "CheckHealthText", "Close"}},
        {"ClaimedClassUsesTheTimeout",
         "LineDisplay",
         {},
         1,
         {"1 *D1 was tested at 00:00:00.", "  6 Test Succeeded.  Health Text = \"Fine.\"",
          "  5 Tested with OPOS.LineDisplay (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  5 Service Object = \"Fake SO\" Version 1.2 Build 3.", "  3 Details",
          "    6 Open(\"D1\")  RC = OPOS_SUCCESS", "    6 Claim(5000)  RC = OPOS_SUCCESS",
          "    5 Enable(TRUE)", "    6 CheckHealth(1)  RC = OPOS_SUCCESS",
          "    5 CheckHealthText() = \"Fine.\"", "    6 Close()  RC = OPOS_SUCCESS"},
         {"InitNew", "Open(D1)", "Claim(5000)", "DeviceEnabled=-1", "CheckHealth(1)", "CheckHealthText",
          "Close"}},
        {"OpenFails",
         "LineDisplay",
         script([](ControlScript& s) { s.open = 109; }),
         1,
         {"1 *D1 was tested at 00:00:00.", "  4 Test Failed.",
          "  5 Tested with OPOS.LineDisplay (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  3 Details", "    4 Open(\"D1\")  RC = OPOS_E_NOEXIST"},
         {"InitNew", "Open(D1)"}},
        {"ClaimTimesOut",
         "Scanner",
         script([](ControlScript& s) { s.claim = 112; }),
         1,
         {"1 *D1 was tested at 00:00:00.", "  4 Test Failed.",
          "  5 Tested with OPOS.Scanner (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  5 Service Object = \"Fake SO\" Version 1.2 Build 3.", "  3 Details",
          "    6 Open(\"D1\")  RC = OPOS_SUCCESS", "    4 Claim(5000)  RC = OPOS_E_TIMEOUT",
          "    6 Close()  RC = OPOS_SUCCESS"},
         {"InitNew", "Open(D1)", "Claim(5000)", "Close"}},
        {"EnableFailsAndTheCheckSaysDisabled",
         "ToneIndicator",
         script([](ControlScript& s) {
             // The Enable setter fails, yet the tree still shows "Enable(TRUE)" and the test goes
             // on to CheckHealth, whose 105 reads OPOS_E_DISABLED.
             s.enable = plat::E_FAIL;
             s.checkHealth = 105;
         }),
         1,
         {"1 *D1 was tested at 00:00:00.", "  4 Test Failed.",
          "  5 Tested with OPOS.ToneIndicator (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  5 Service Object = \"Fake SO\" Version 1.2 Build 3.", "  3 Details",
          "    6 Open(\"D1\")  RC = OPOS_SUCCESS", "    5 Enable(TRUE)",
          "    4 CheckHealth(1)  RC = OPOS_E_DISABLED", "    6 Close()  RC = OPOS_SUCCESS"},
         {"InitNew", "Open(D1)", "DeviceEnabled=-1", "CheckHealth(1)", "Close"}},
        {"ExternalLevelIllegal",
         "HardTotals",
         script([](ControlScript& s) { s.checkHealth = 106; }),
         2,
         {"1 *D1 was tested at 00:00:00.", "  4 Test Failed.",
          "  5 Tested with OPOS.Totals (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  5 Service Object = \"Fake SO\" Version 1.2 Build 3.", "  3 Details",
          "    6 Open(\"D1\")  RC = OPOS_SUCCESS", "    5 Enable(TRUE)",
          "    4 CheckHealth(2)  RC = OPOS_E_ILLEGAL", "    6 Close()  RC = OPOS_SUCCESS"},
         {"InitNew", "Open(D1)", "DeviceEnabled=-1", "CheckHealth(2)", "Close"}},
        {"InteractiveLevelSucceedsWithoutText",
         "KeyLock",
         script([](ControlScript& s) { s.healthText.clear(); }),
         3,
         {"1 *D1 was tested at 00:00:00.", "  6 Test Succeeded.",
          "  5 Tested with OPOS.KeyLock (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  5 Service Object = \"Fake SO\" Version 1.2 Build 3.", "  3 Details",
          "    6 Open(\"D1\")  RC = OPOS_SUCCESS", "    5 Enable(TRUE)",
          "    6 CheckHealth(3)  RC = OPOS_SUCCESS", "    5 CheckHealthText() = \"\"",
          "    6 Close()  RC = OPOS_SUCCESS"},
         {"InitNew", "Open(D1)", "DeviceEnabled=-1", "CheckHealth(3)", "CheckHealthText", "Close"}},
        {"UnknownResultCode",
         "SignatureCapture",
         script([](ControlScript& s) {
             // 200 matches no known name and is shown as "RC = 200" after the prefix; the close
             // result 114 shows as OPOS_E_EXTENDED.
             s.checkHealth = 200;
             s.close = 114;
         }),
         1,
         {"1 *D1 was tested at 00:00:00.", "  4 Test Failed.",
          "  5 Tested with OPOS.SigCap (\"Fake CO\") Common Object. Version 1.4 Build 301.",
          "  5 Service Object = \"Fake SO\" Version 1.2 Build 3.", "  3 Details",
          "    6 Open(\"D1\")  RC = OPOS_SUCCESS", "    6 Claim(5000)  RC = OPOS_SUCCESS",
          "    5 Enable(TRUE)", "    4 CheckHealth(1)  RC = RC = 200", "    4 Close()  RC = OPOS_E_EXTENDED"},
         {"InitNew", "Open(D1)", "Claim(5000)", "DeviceEnabled=-1", "CheckHealth(1)", "Close"}},
        {"EveryCallRaisesAnError",
         "CashDrawer",
         script([](ControlScript& s) { s.failingCalls = true; }),
         1,
         {"1 *D1 was tested at 00:00:00.", "  4 Test Failed.",
          "  5 Tested with OPOS.CashDrawer (\"\") Common Object. Version 0.0 Build 0.", "  3 Details",
          "    4 Open(\"D1\")  RC = OPOS_E_FAILURE"},
         {"InitNew", "Open(D1)"}},
        {"ControlLacksAMember",
         "CashDrawer",
         script([](ControlScript& s) { s.missingMember = "ServiceObjectDescription"; }),
         1,
         {"1 *D1 was tested at 00:00:00.",
          "  4 Test Failed.  Health Text = \"Failed to load the Common Object OPOS.CashDrawer.\"",
          "  3 Details"},
         {"InitNew"}},
    };
    return cases;
}

// The Kivotst fixture with a TestCase parameter, so each case gets a fresh registry, clock and
// fakes.
class HealthTest : public Kivotst, public ::testing::WithParamInterface<TestCase> {};

TEST_P(HealthTest, WritesEveryStepInOrder) {
    const TestCase& c = GetParam();
    // The ProgID is OPOS.<class>, except that HardTotals becomes OPOS.Totals and SignatureCapture
    // becomes OPOS.SigCap, matching the "Tested with" lines in the expected trees.
    fakes_->add(std::string("OPOS.") + (std::string(c.classKey) == "HardTotals"         ? "Totals"
                                        : std::string(c.classKey) == "SignatureCapture" ? "SigCap"
                                                                                        : c.classKey),
                c.script);
    addDevice(c.classKey, "D1");
    open();
    plat::UiDriver hand(frame_->window());
    // Level 1 is the combo's default, so only the other levels need a selection, at index level -
    // 1.
    if (c.level != 1) {
        ASSERT_TRUE(hand.select(IDC_LEVEL, c.level - 1));
    }
    EXPECT_EQ(frame_->level(), c.level);
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0));
    ASSERT_TRUE(hand.click(IDC_CHECK_HEALTH));
    // The whole tree is compared, so any missing, extra or reordered line fails.
    EXPECT_EQ(treeLines(tree()), c.tree);
    EXPECT_EQ(fakes_->calls(), c.calls);
    // Zero here means the app released its control by the end of the test.
    EXPECT_EQ(FakeControls::live(), 0) << "the control lives only during its test";
}

// Each instance is named by its case, as in Outcomes/HealthTest.WritesEveryStepInOrder/OpenFails.
INSTANTIATE_TEST_SUITE_P(Outcomes, HealthTest, ::testing::ValuesIn(testCases()),
                         [](const ::testing::TestParamInfo<TestCase>& test) {
                             return std::string(test.param.name);
                         });

// Both drawers use the one OPOS.CashDrawer fake, while no OPOS.MSR is registered, so A-Reader
// fails to load and the test still goes on to the drawers.
TEST_F(Kivotst, AnUnregisteredProgIdFailsToLoadAndTheNextDeviceIsStillTested) {
    fakes_->add("OPOS.CashDrawer", {});
    addDevice("CashDrawer", "B-Drawer");
    addDevice("MSR", "A-Reader");  // no control registered
    addDevice("CashDrawer", "C-Drawer");
    open();
    plat::UiDriver hand(frame_->window());
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0));
    // The third argument adds the line to the selection, so all three rows end up selected.
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 1, true));
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 2, true));
    // Selected devices are tested in list order, giving one header each: A-Reader, B-Drawer, then
    // C-Drawer.
    ASSERT_TRUE(hand.chooseMenu(ID_TEST_DEVICE));
    plat::UiDriver::settle();
    const auto headers = tree().children(plat::TreeView::kRoot);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(tree().text(headers[0]), "A-Reader was tested at 00:00:00.");
    EXPECT_EQ(tree().text(tree().children(headers[0])[0]),
              "Test Failed.  Health Text = \"Failed to load the Common Object OPOS.MSR.\"");
    EXPECT_EQ(tree().text(headers[1]), "B-Drawer was tested at 00:00:00.");
    EXPECT_EQ(tree().text(tree().children(headers[1])[0]), "Test Succeeded.  Health Text = \"Fine.\"");
    EXPECT_EQ(tree().text(headers[2]), "C-Drawer was tested at 00:00:00.");
    // A person opening and closing a header changes its picture.
    hand.toggle(IDC_RESULT_TREE, headers[1]);
    // The header's image alternates between 2 and 1 with each toggle.
    EXPECT_EQ(tree().image(headers[1]), 2u);
    hand.toggle(IDC_RESULT_TREE, headers[1]);
    EXPECT_EQ(tree().image(headers[1]), 1u);
    // Clear Results removes every header together with its subtree.
    ASSERT_TRUE(hand.click(IDC_CLEAR_RESULTS));
    EXPECT_TRUE(tree().children(plat::TreeView::kRoot).empty());
}

TEST_F(Kivotst, ADeviceNameIsTextNotAFormat) {
    // A health text with a printf directive must also come out unchanged.
    fakes_->add("OPOS.CashDrawer", script([](ControlScript& s) { s.healthText = "100%s done"; }));
    addDevice("CashDrawer", "%s%i");
    open();
    plat::UiDriver hand(frame_->window());
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0));
    ASSERT_TRUE(hand.click(IDC_CHECK_HEALTH));
    const auto header = tree().children(plat::TreeView::kRoot).at(0);
    // The device name with printf directives is shown exactly as it is in the registry.
    EXPECT_EQ(tree().text(header), "%s%i was tested at 00:00:00.");
    EXPECT_EQ(tree().text(tree().children(header)[0]), "Test Succeeded.  Health Text = \"100%s done\"");
}

// ---- the main window's commands ----

// A person's clicks on Check Health and Clear Results, waiting when a test starts, come through while the
// control's Claim waits (its wait keeps the thread's messages flowing): they neither start a second test
// inside the running one nor clear the tree it writes to. The one test runs whole and says so whole.
TEST_F(Kivotst, ClicksServedInsideAControlsWaitLeaveTheRunningTestAlone) {
    bool served = false;
    fakes_->add("OPOS.LineDisplay", script([&](ControlScript& s) {
                    // settle inside Claim dispatches the two clicks posted below while the test is
                    // still running.
                    s.inClaim = [&] {
                        plat::UiDriver::settle();
                        served = true;
                    };
                }));
    addDevice("LineDisplay", "D1");
    open();
    plat::UiDriver hand(frame_->window());
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0));
    ASSERT_TRUE(hand.chooseMenu(ID_TEST_DEVICE));  // posted: the test starts once it is dispatched
    // Posted after the menu command, so both clicks wait in the queue behind it and are dispatched
    // only once the test has reached Claim.
    for (int32_t id : {IDC_CHECK_HEALTH, IDC_CLEAR_RESULTS})
        ASSERT_TRUE(plat::postMessage(frame_->hwnd(), plat::WM_COMMAND,
                                      plat::makeCommand(static_cast<uint32_t>(id), plat::BN_CLICKED), 0));
    plat::UiDriver::settle();
    EXPECT_TRUE(served);
    // A single sequence with no second Open: the Check Health click did not start another test.
    EXPECT_EQ(fakes_->calls(),
              (std::vector<std::string>{"InitNew", "Open(D1)", "Claim(5000)", "DeviceEnabled=-1",
                                        "CheckHealth(1)", "CheckHealthText", "Close"}));
    // One header whose result reads Succeeded: Clear Results did not empty the tree while the test
    // was writing to it.
    const auto headers = tree().children(plat::TreeView::kRoot);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(tree().text(tree().children(headers[0])[0]), "Test Succeeded.  Health Text = \"Fine.\"");
    // After the test, with the device still selected, CanTest is true again.
    EXPECT_TRUE(frame_->CanTest());
}

TEST_F(Kivotst, TheTestIsEnabledOnlyWhileADeviceIsSelected) {
    addDevice("CashDrawer", "D1");
    open();
    plat::Dialog& window = frame_->window();
    EXPECT_FALSE(window.control(IDC_CHECK_HEALTH)->enabled());
    EXPECT_FALSE(plat::getMenu(window.hwnd())->find(ID_TEST_DEVICE)->enabled);
    plat::UiDriver hand(window);
    // A disabled menu item cannot be chosen, so chooseMenu returns false.
    EXPECT_FALSE(hand.chooseMenu(ID_TEST_DEVICE));
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0));
    EXPECT_TRUE(window.control(IDC_CHECK_HEALTH)->enabled());
    EXPECT_TRUE(plat::getMenu(window.hwnd())->find(ID_TEST_DEVICE)->enabled);
    ASSERT_TRUE(hand.clickLine(IDC_DEVICE_LIST, 0, true));  // Ctrl: deselected again
    EXPECT_FALSE(window.control(IDC_CHECK_HEALTH)->enabled());
}

// Selection index 0 to 2 maps to level 1 to 3.
TEST_F(Kivotst, TheLevelFollowsTheComboBox) {
    makeRoot();
    open();
    EXPECT_EQ(frame_->level(), 1);
    plat::ListBox* levels = frame_->window().listBox(IDC_LEVEL);
    ASSERT_EQ(levels->count(), 3);
    EXPECT_EQ(levels->text(0), "Internal");
    EXPECT_EQ(levels->text(1), "External");
    EXPECT_EQ(levels->text(2), "Interactive");
    EXPECT_EQ(levels->curSel(), 0);
    plat::UiDriver hand(frame_->window());
    ASSERT_TRUE(hand.select(IDC_LEVEL, 2));
    EXPECT_EQ(frame_->level(), 3);
    ASSERT_TRUE(hand.select(IDC_LEVEL, 1));
    EXPECT_EQ(frame_->level(), 2);
}

TEST_F(Kivotst, TheClaimTimeoutDialogRefusesANegativeValueAndTakesAGoodOne) {
    fakes_->add("OPOS.Scanner", {});
    addDevice("Scanner", "S1");
    open();
    EXPECT_EQ(frame_->claimTimeout(), 5000);
    std::string caption, shown;
    bool stayedAfterRefusal = false;
    plat::setModalDialogHand([&](plat::Dialog& d) {
        caption = d.caption();
        shown = d.control(IDC_TIMEOUT_EDIT)->text();
        plat::UiDriver hand(d);
        // Four backspaces clear "5000" before "-5" is typed.
        hand.type(IDC_TIMEOUT_EDIT, "\b\b\b\b-5");
        hand.click(plat::IDOK);
        // The refusal shows the message box recorded in boxes_ and leaves the dialog open.
        stayedAfterRefusal = !d.ended();
        // Two backspaces remove "-5", leaving "2000".
        hand.type(IDC_TIMEOUT_EDIT, "\b\b2000");
        hand.click(plat::IDOK);
    });
    plat::UiDriver main(frame_->window());
    ASSERT_TRUE(main.chooseMenu(ID_CLAIM_TIMEOUT));
    plat::UiDriver::settle();
    EXPECT_EQ(caption, "Claim Timeout Settings");
    EXPECT_EQ(shown, "5000");
    EXPECT_TRUE(stayedAfterRefusal);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Please enter an integer between 0 and 2147483647."}));
    EXPECT_EQ(frame_->claimTimeout(), 2000);
    // Cancel keeps it, whatever the spin control did.
    std::vector<std::string> stepped;
    plat::setModalDialogHand([&](plat::Dialog& d) {
        plat::UiDriver hand(d);
        plat::DialogInput up, down;
        // On the spin control, index 0 steps up and index 1 steps down: up from 2000 shows 2001,
        // and down from 0 stays at 0.
        up.control = down.control = IDC_TIMEOUT_SPIN;
        up.index = 0;
        down.index = 1;
        d.apply(up);
        stepped.push_back(d.control(IDC_TIMEOUT_EDIT)->text());
        hand.type(IDC_TIMEOUT_EDIT, "\b\b\b\b0");
        d.apply(down);
        stepped.push_back(d.control(IDC_TIMEOUT_EDIT)->text());
        // Cancel leaves the stored timeout at 2000, whatever the edit shows.
        hand.click(plat::IDCANCEL);
    });
    ASSERT_TRUE(main.chooseMenu(ID_CLAIM_TIMEOUT));
    plat::UiDriver::settle();
    EXPECT_EQ(frame_->claimTimeout(), 2000);
    EXPECT_EQ(stepped, (std::vector<std::string>{"2001", "0"})) << "the spin control stays within 0";
    // The next test claims with it.
    ASSERT_TRUE(main.clickLine(IDC_DEVICE_LIST, 0));
    ASSERT_TRUE(main.click(IDC_CHECK_HEALTH));
    // The third logged call is Claim, after InitNew and Open(S1); it uses the timeout accepted
    // earlier.
    EXPECT_EQ(fakes_->calls().at(2), "Claim(2000)");
}

TEST_F(Kivotst, TimeoutTextsOutsideTheRangeAreRefused) {
    // Parse accepts 0 through 2147483647 with surrounding spaces; a sign, a suffix, an exponent,
    // empty text or any value past that range makes its result test false.
    EXPECT_EQ(CClaimTimeoutDlg::Parse("0"), 0);
    EXPECT_EQ(CClaimTimeoutDlg::Parse("2147483647"), 2147483647);
    EXPECT_EQ(CClaimTimeoutDlg::Parse(" 42 "), 42);
    for (const char* bad : {"-1", "2147483648", "", "12ms", "1e3", "+"})
        EXPECT_FALSE(CClaimTimeoutDlg::Parse(bad)) << bad;
}

TEST_F(Kivotst, TheStatusBarShowsReadyAndItsMenuItemHidesIt) {
    makeRoot();
    open();
    plat::Control* bar = frame_->window().control(IDC_STATUS_BAR);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), "Ready");
    EXPECT_TRUE(plat::getMenu(frame_->hwnd())->find(ID_VIEW_STATUS_BAR)->checked);
    plat::UiDriver hand(frame_->window());
    // The command is dispatched by settle; the bar is then hidden and the menu item unchecked.
    ASSERT_TRUE(hand.chooseMenu(ID_VIEW_STATUS_BAR));
    plat::UiDriver::settle();
    EXPECT_FALSE(bar->visible());
    EXPECT_FALSE(plat::getMenu(frame_->hwnd())->find(ID_VIEW_STATUS_BAR)->checked);
}

TEST_F(Kivotst, ExitEndsTheLoop) {
    addDevice("CashDrawer", "D1");
    CKivotstApp app;
    ASSERT_EQ(app.InitInstance(), CKivotstApp::Start::kShown);
    EXPECT_TRUE(plat::isWindowVisible(app.frame()->hwnd()));
    EXPECT_EQ(plat::getActiveWindow(), app.frame()->hwnd());
    EXPECT_NE(app.frame()->window().caption().find("ZUN OPOS Health Check Utility"), std::string::npos);
    // Exit is chosen before the loop runs; Run then handles it, returns 0, and leaves the frame
    // closed.
    ASSERT_TRUE(plat::chooseMenuItem(app.frame()->hwnd(), ID_APP_EXIT));
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(app.frame()->closed());
}

}  // namespace
