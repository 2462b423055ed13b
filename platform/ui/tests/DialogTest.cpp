// Dialogs and their controls as models: what each control tells its dialog when a person acts on it (one
// table per control kind), keys, menus and accelerators, modal loops nested three deep, and message
// boxes through the scriptable backend and as dialogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testsupport/UiDriver.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/dialogs/Menu.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using namespace plat;

// One notice as the dialog procedure saw it.
struct Notice {
    // Each notice stores the message, the control id and the notification code, plus two fields
    // that only WM_NOTIFY fills, so a single vector can hold both kinds of notice in the order
    // they arrived.
    uint32_t message;
    uint32_t id;
    int32_t code;
    // Item and detail stay zero for WM_COMMAND notices, so a recorded command notice matches only
    // one built by command() with the same id and code.
    uint32_t item = 0;
    uint32_t detail = 0;  // TVN_ITEMEXPANDED's action, LVN_ITEMCHANGED's new state
    // The defaulted equality compares all five fields, and EXPECT_EQ relies on it when it compares
    // whole vectors of notices.
    bool operator==(const Notice&) const = default;
};

// Gives gtest a readable form for each notice, so a failing vector comparison prints message, id,
// code, item and detail instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Notice& n) {
    return out << "{" << n.message << ", id " << n.id << ", code " << n.code << ", item " << n.item << ", "
               << n.detail << "}";
}

// The code is cast to the signed field, and item and detail keep their zero defaults, which is the
// form the fixture records for every WM_COMMAND.
Notice command(uint32_t id, uint32_t code) {
    return {WM_COMMAND, id, static_cast<int32_t>(code)};
}

// Every control gets the same rectangle, so no test here depends on where a control sits; the text
// defaults to empty.
ControlTemplate make(ControlKind kind, int32_t id, std::string text = {}) {
    ControlTemplate t;
    t.kind = kind;
    t.id = id;
    t.text = std::move(text);
    t.rect = {7, 7, 50, 14};
    return t;
}

// A dialog whose procedure records every WM_COMMAND and WM_NOTIFY and handles nothing.
class DialogFixture : public ::testing::Test {
  protected:
    // The dialog has no owner (0); the controls are laid out in the order given, and later tests
    // depend on that order for focus, tabbing and spin pairing.
    void open(std::vector<ControlTemplate> controls) {
        DialogTemplate t{"Test dialog", 200, 120, std::move(controls)};
        dialog = Dialog::create(t, 0, [this](Dialog&, uint32_t message, WParam wParam, LParam lParam) {
            // commandId and commandCode split wParam into the control id and the notification
            // code.
            if (message == WM_COMMAND) notices.push_back(command(commandId(wParam), commandCode(wParam)));
            if (message == WM_NOTIFY) {
                // For WM_NOTIFY, lParam carries a pointer to the header, and the fields are read
                // straight from it.
                const auto* h = reinterpret_cast<const NotifyHeader*>(lParam);
                notices.push_back({WM_NOTIFY, h->idFrom, h->code, h->item,
                                   h->code == TVN_ITEMEXPANDED ? h->action : h->newState});
            }
            return false;
        });
        ASSERT_NE(dialog, nullptr);
        // The driver is built only once the dialog exists, because a UiDriver is built over a
        // Dialog reference; that is why it is an optional.
        driver.emplace(*dialog);
    }
    // Hands back the notices collected so far and leaves the vector empty, so each check sees only
    // the notices its own step caused.
    std::vector<Notice> take() { return std::exchange(notices, {}); }

    std::unique_ptr<Dialog> dialog;
    std::optional<UiDriver> driver;
    std::vector<Notice> notices;
};

TEST_F(DialogFixture, ButtonsCheckAndRadioButtonsNotifyAClickAndKeepTheirGroup) {
    std::vector<ControlTemplate> controls{
        make(ControlKind::Button, 10, "&Push"), make(ControlKind::CheckBox, 11, "Check"),
        make(ControlKind::RadioButton, 12, "On"), make(ControlKind::RadioButton, 13, "Off"),
        make(ControlKind::Button, 14, "Off too")};
    // The disabled flag lands on button 14, the last control in the list before the hidden one is
    // appended.
    controls.back().disabled = true;
    controls.push_back(make(ControlKind::Button, 15, "Hidden"));
    controls.back().hidden = true;
    open(controls);
    // Radio button 12 starts checked, so the first row can expect 12 on before any click.
    dialog->control(12)->setCheck(true);
    ASSERT_TRUE(take().empty()) << "what the program sets is not notified";

    // acts is both what click() returns and whether a single BN_CLICKED is expected; the three
    // flags are the check states after the row.
    struct Row {
        int32_t id;
        bool acts;
        bool check11, check12, check13;
    };
    // Rows run in order on one dialog, and each starts from the state the row before left. For
    // example, row 2 turns 11 on and row 3 turns it back off; clicking 13 clears 12 because the
    // two radio buttons share a group.
    const Row rows[] = {
        {10, true, false, true, false},  // a push button only notifies
        {11, true, true, true, false},   // a check box toggles on
        {11, true, false, true, false},  // and off
        {13, true, false, false, true},  // a radio button checks itself, and its neighbour goes off
        {13, true, false, false, true},  // clicked again it stays checked and still notifies
        {12, true, false, true, false},  {14, false, false, true, false},  // disabled: nothing
        {15, false, false, true, false},                                   // hidden: nothing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(driver->click(row.id), row.acts);
        const std::vector<Notice> expected =
            row.acts ? std::vector<Notice>{command(static_cast<uint32_t>(row.id), BN_CLICKED)}
                     : std::vector<Notice>{};
        EXPECT_EQ(take(), expected);
        EXPECT_EQ(dialog->control(11)->checked(), row.check11);
        EXPECT_EQ(dialog->control(12)->checked(), row.check12);
        EXPECT_EQ(dialog->control(13)->checked(), row.check13);
    }
}

TEST_F(DialogFixture, EditFieldsTakeTypingAndNotifyEachChangeUnlessReadOnly) {
    std::vector<ControlTemplate> controls{make(ControlKind::Edit, 20),
                                          make(ControlKind::Edit, 21, "C:\\DLL")};
    controls.back().readOnly = true;
    open(controls);
    EXPECT_TRUE(driver->type(20, "1A"));
    // Field 20 already reads "1A"; "F" followed by a backspace leaves it at "1A", yet the call
    // still counts as a change.
    EXPECT_TRUE(driver->type(0, "F\b"));  // to the focused field: the first that takes the focus
    // The read-only field refuses the typing: type returns false, the text stays and no notice is
    // sent.
    EXPECT_FALSE(driver->type(21, "x"));
    EXPECT_EQ(dialog->control(20)->text(), "1A");
    EXPECT_EQ(dialog->control(21)->text(), "C:\\DLL");
    // There is one EN_CHANGE per type call, not per character: "1A" gives one, and "F\b" gives one
    // even though it ends where it began.
    EXPECT_EQ(take(), (std::vector<Notice>{command(20, EN_CHANGE), command(20, EN_CHANGE)}));
}

TEST_F(DialogFixture, ListBoxesNotifySelectionChangesAndDoubleClicksOnly) {
    auto multiple = make(ControlKind::ListBox, 31);
    multiple.multiple = true;
    // Control 32 is a combo box, yet it is reached through listBox(32) below, and its selection
    // changes arrive as CBN_SELCHANGE.
    open({make(ControlKind::ListBox, 30), multiple, make(ControlKind::ComboBox, 32)});
    ListBox* single = dialog->listBox(30);
    for (const char* text : {"a", "b", "c"}) {
        single->addString(text);
        dialog->listBox(31)->addString(text);
        dialog->listBox(32)->addString(text);
    }
    // The focus goes to list 30 so that the Up and Down rows act on it; for those rows the index
    // is ignored.
    dialog->setFocus(30);

    enum class Act { Click, Double, Up, Down, Program };
    struct Row {
        int32_t id;
        Act act;
        int32_t index;
        std::vector<Notice> expected;
        std::vector<int32_t> selectedAfter;
    };
    const std::vector<Row> rows = {
        {30, Act::Click, 1, {command(30, LBN_SELCHANGE)}, {1}},
        {30, Act::Click, 1, {}, {1}},  // the line already selected: no change
        {30, Act::Double, 2, {command(30, LBN_SELCHANGE), command(30, LBN_DBLCLK)}, {2}},
        {30, Act::Double, 2, {command(30, LBN_DBLCLK)}, {2}},
        {30, Act::Up, 0, {command(30, LBN_SELCHANGE)}, {1}},
        {30, Act::Down, 0, {command(30, LBN_SELCHANGE)}, {2}},
        {30, Act::Down, 0, {}, {2}},   // already the last line
        {30, Act::Click, 7, {}, {2}},  // no such line
        {30, Act::Program, 0, {}, {0}},
        {31, Act::Click, 0, {command(31, LBN_SELCHANGE)}, {0}},
        {31, Act::Click, 2, {command(31, LBN_SELCHANGE)}, {0, 2}},  // toggles, keeps the others
        {31, Act::Click, 0, {command(31, LBN_SELCHANGE)}, {2}},
        {32, Act::Click, 1, {command(32, CBN_SELCHANGE)}, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "list " << row.id << " index " << row.index);
        // The list is looked up by the row's id, so a Program row acts on that list and its
        // selection is checked there.
        ListBox* list = dialog->listBox(row.id);
        switch (row.act) {
            case Act::Click:
                driver->clickLine(row.id, row.index);
                break;
            case Act::Double:
                driver->doubleClick(row.id, row.index);
                break;
            case Act::Up:
                driver->press(VK_UP);
                break;
            case Act::Down:
                driver->press(VK_DOWN);
                break;
            case Act::Program:
                list->setCurSel(row.index);
                break;
        }
        EXPECT_EQ(take(), row.expected);
        EXPECT_EQ(list->selectedItems(), row.selectedAfter);
    }
}

TEST_F(DialogFixture, ListBoxesKeepItemDataTopLineAndSortedOrder) {
    auto sorted = make(ControlKind::ListBox, 41);
    sorted.sorted = true;
    open({make(ControlKind::ListBox, 40), sorted});
    ListBox* list = dialog->listBox(40);
    list->addString("1c");
    list->addString("2a");
    // insertString returns where the line landed: the order becomes "1c", "7f", "2a". The data and
    // the selection then go to "2a".
    EXPECT_EQ(list->insertString(1, "7f"), 1);
    list->setItemData(2, 0x1234);
    list->setCurSel(2);
    // Removing "1c" returns the two lines left; "2a" moves to index 1 and keeps its data and the
    // selection with it.
    EXPECT_EQ(list->deleteString(0), 2);
    EXPECT_EQ(list->text(0), "7f");
    EXPECT_EQ(list->itemData(1), 0x1234u);
    EXPECT_EQ(list->curSel(), 1) << "the selection follows its line";
    EXPECT_EQ(list->setTopIndex(1), 0);
    EXPECT_EQ(list->topIndex(), 1);
    // Index 5 is past the two lines, so the deletion fails with LB_ERR.
    EXPECT_EQ(list->deleteString(5), LB_ERR);

    ListBox* ordered = dialog->listBox(41);
    // A sorted list ignores case: "Alarm", "cash", "Scanner". A plain byte order would place
    // "Scanner" before "cash".
    for (const char* name : {"Scanner", "cash", "Alarm"}) ordered->addString(name);
    EXPECT_EQ(ordered->text(0), "Alarm");
    EXPECT_EQ(ordered->text(1), "cash");
    EXPECT_EQ(ordered->text(2), "Scanner");
}

TEST_F(DialogFixture, TreesNotifySelectionAndExpansionAndInsertFirstChildren) {
    open({make(ControlKind::TreeView, 50)});
    TreeView* tree = dialog->treeView(50);
    // The last argument is the item's image index, read back through image().
    const auto header = tree->insertItem(TreeView::kRoot, TreeView::kLast, "dev was tested", 1);
    const auto details = tree->insertItem(header, TreeView::kLast, "Details", 3);
    const auto step = tree->insertItem(details, TreeView::kLast, "Open", 6);
    // Inserting with kFirst puts an item before the existing children; doing it twice gives note,
    // summary, details.
    const auto summary = tree->insertItem(header, TreeView::kFirst, "Test Succeeded.", 6);
    const auto note = tree->insertItem(header, TreeView::kFirst, "Tested with", 5);
    tree->setBold(header, true);
    EXPECT_EQ(tree->children(header), (std::vector<TreeView::Item>{note, summary, details}));
    EXPECT_TRUE(tree->bold(header));
    EXPECT_FALSE(tree->bold(details));
    EXPECT_EQ(tree->image(step), 6u);

    struct Row {
        bool toggle;
        TreeView::Item item;
        std::vector<Notice> expected;
        bool expandedAfter;
    };
    // Rows run in order: toggling the header expands it, then collapses it. The leaf sends
    // nothing. Selecting details sends TVN_SELCHANGED with detail 0, because the fixture stores
    // newState for every code other than TVN_ITEMEXPANDED.
    const std::vector<Row> rows = {
        {true, header, {{WM_NOTIFY, 50, TVN_ITEMEXPANDED, header, TVE_EXPAND}}, true},
        {true, header, {{WM_NOTIFY, 50, TVN_ITEMEXPANDED, header, TVE_COLLAPSE}}, false},
        {true, step, {}, false},  // a leaf does not open
        {false, details, {{WM_NOTIFY, 50, TVN_SELCHANGED, details, 0}}, false},
        {false, details, {}, false},  // selected already
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        if (row.toggle) {
            driver->toggle(50, row.item);
        } else {
            driver->selectItem(50, row.item);
        }
        EXPECT_EQ(take(), row.expected);
        EXPECT_EQ(tree->expanded(row.item), row.expandedAfter);
    }
    EXPECT_EQ(tree->selection(), details);
    // Deleting kRoot removes the whole tree, and the selection falls back to 0.
    tree->deleteItem(TreeView::kRoot);
    EXPECT_FALSE(tree->exists(header));
    EXPECT_EQ(tree->selection(), 0u);
}

TEST_F(DialogFixture, ListViewsNotifyEachRowWhoseSelectionChanged) {
    auto t = make(ControlKind::ListView, 60);
    // sorted on a list view keeps its rows in name order, so the row numbers do not follow
    // insertion order.
    t.sorted = true;
    open({t});
    ListView* list = dialog->listView(60);
    list->insertColumn("Device Name", 100);
    list->insertColumn("Device Type", 100);
    for (const char* name : {"drawer2", "drawer1", "display"}) {
        // insertItem returns the row where the name landed, and setItemText must use that row;
        // 61465 is stored as the item's data.
        const int32_t row = list->insertItem(name, 61465);
        list->setItemText(row, 1, "Cash Drawer");
    }
    // The three names sort to display, drawer1, drawer2.
    EXPECT_EQ(list->itemText(0, 0), "display");
    EXPECT_EQ(list->itemText(2, 1), "Cash Drawer");
    EXPECT_EQ(list->itemData(1), 61465u);

    struct Row {
        int32_t row;
        bool extend;
        std::vector<Notice> expected;
        std::vector<int32_t> selectedAfter;
    };
    // A plain click sends one notice for each row whose state changed, in row order. Clicking 0
    // while 1 and 2 are selected gives 0 selected and 1 and 2 with new state 0; clicking 0 again
    // changes nothing and sends nothing.
    const std::vector<Row> rows = {
        {1, false, {{WM_NOTIFY, 60, LVN_ITEMCHANGED, 1, LVIS_SELECTED}}, {1}},
        {2, true, {{WM_NOTIFY, 60, LVN_ITEMCHANGED, 2, LVIS_SELECTED}}, {1, 2}},
        {0,
         false,
         {{WM_NOTIFY, 60, LVN_ITEMCHANGED, 0, LVIS_SELECTED},
          {WM_NOTIFY, 60, LVN_ITEMCHANGED, 1, 0},
          {WM_NOTIFY, 60, LVN_ITEMCHANGED, 2, 0}},
         {0}},
        {0, false, {}, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.row);
        // The third argument extends the selection instead of replacing it.
        driver->clickLine(60, row.row, row.extend);
        EXPECT_EQ(take(), row.expected);
        EXPECT_EQ(list->selectedItems(), row.selectedAfter);
    }
}

TEST_F(DialogFixture, KeysEndTheDialogOrPressItsDefaultButton) {
    open({make(ControlKind::Edit, 70), make(ControlKind::DefaultButton, IDOK, "OK"),
          make(ControlKind::Button, IDCANCEL, "Cancel")});
    // The focus is on the edit field, so Return presses the default button IDOK, which ends the
    // dialog.
    EXPECT_TRUE(driver->press(VK_RETURN));
    EXPECT_EQ(take(), (std::vector<Notice>{command(IDOK, BN_CLICKED)}));
    EXPECT_TRUE(dialog->ended());
    EXPECT_EQ(dialog->focus(), IDOK) << "the pressed button has the focus";
    EXPECT_TRUE(driver->press(VK_TAB));  // on to Cancel, which Return then presses
    EXPECT_TRUE(driver->press(VK_RETURN));
    // Escape sends IDCANCEL's BN_CLICKED as well, which is why two identical notices follow Return
    // on Cancel and Escape.
    EXPECT_TRUE(driver->press(VK_ESCAPE));
    EXPECT_EQ(take(), (std::vector<Notice>{command(IDCANCEL, BN_CLICKED), command(IDCANCEL, BN_CLICKED)}));
}

TEST_F(DialogFixture, MenusPostCommandsAndAcceleratorsSendThem) {
    open({});
    auto menu = std::make_shared<Menu>();
    // The empty entry is a separator, and the false flag disables Exit (258).
    menu->popups.push_back({"&Action", {{"&Status", 265}, {}, {"E&xit", 258, false}}});
    ASSERT_TRUE(setMenu(dialog->hwnd(), menu));
    // The item goes into the first popup of the system menu, so choosing it yields WM_SYSCOMMAND
    // rather than WM_COMMAND.
    getSystemMenu(dialog->hwnd())->popups[0].items.push_back({"&About kbdmapper...", 16});
    // chooseMenu returns false for a disabled item and for an id that is in no menu.
    EXPECT_TRUE(driver->chooseMenu(265));
    EXPECT_FALSE(driver->chooseMenu(258)) << "a disabled item";
    EXPECT_FALSE(driver->chooseMenu(999));
    EXPECT_TRUE(driver->chooseMenu(16));
    std::vector<Msg> seen;
    Msg msg;
    while (peekMessage(msg, dialog->hwnd(), 0, 0, PM_REMOVE)) seen.push_back(msg);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, WM_COMMAND);
    EXPECT_EQ(seen[0].wParam, makeCommand(265, kMenuCode));
    EXPECT_EQ(seen[1].message, WM_SYSCOMMAND);
    EXPECT_EQ(seen[1].wParam, 16u);

    // The first two entries need Shift and the third needs no modifier. The rows show that
    // modifiers must match exactly: PageUp without Shift, or F5 with Control, is not matched.
    const Accelerator table[] = {
        {FVIRTKEY | FSHIFT, VK_PRIOR, 256}, {FVIRTKEY | FSHIFT, VK_NEXT, 257}, {FVIRTKEY, VK_F5, 32772}};
    struct Row {
        uint32_t key;
        LParam modifiers;
        int32_t command;  // -1: not an accelerator
    };
    const Row rows[] = {{VK_PRIOR, kKeyShift, 256},
                        {VK_NEXT, kKeyShift, 257},
                        {VK_PRIOR, 0, -1},
                        {VK_F5, 0, 32772},
                        {VK_F5, kKeyControl, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // The key's modifiers travel in the message's lParam field.
        const Msg key{dialog->hwnd(), WM_KEYDOWN, row.key, row.modifiers, 0};
        // A match is sent at once, not posted: its WM_COMMAND with kAcceleratorCode is already in
        // the notices when take() runs.
        EXPECT_EQ(translateAccelerator(dialog->hwnd(), table, key), row.command >= 0);
        const std::vector<Notice> expected =
            row.command >= 0
                ? std::vector<Notice>{command(static_cast<uint32_t>(row.command), kAcceleratorCode)}
                : std::vector<Notice>{};
        EXPECT_EQ(take(), expected);
    }
}

// A dialog that serves as a main window: its accelerators turn a person's keys into commands, other keys
// keep their dialog meaning, and its status bar takes no focus.
TEST_F(DialogFixture, AMainWindowDialogTakesAcceleratorsAndItsStatusBarNoFocus) {
    open({make(ControlKind::StatusBar, 59393, "Ready"), make(ControlKind::Button, 5, "Go"),
          make(ControlKind::DefaultButton, IDOK, "OK")});
    // The status bar is first in the template, yet the first focus goes to button 5.
    EXPECT_EQ(dialog->focus(), 5) << "the status bar is passed over";
    EXPECT_FALSE(driver->press(VK_F5)) << "no accelerators yet";
    static constexpr Accelerator kTable[] = {{FVIRTKEY, VK_F5, 32772}};
    // Accelerators are checked only once a table is set; before that F5 returns false.
    dialog->setAccelerators(kTable);
    EXPECT_TRUE(driver->press(VK_F5));
    EXPECT_FALSE(driver->press(VK_F5, kKeyShift));
    EXPECT_EQ(take(), (std::vector<Notice>{command(32772, kAcceleratorCode)}));
    // Tab cycles 5 → OK → 5 and never stops on the status bar.
    EXPECT_TRUE(driver->press(VK_TAB));
    EXPECT_EQ(dialog->focus(), IDOK);
    EXPECT_TRUE(driver->press(VK_TAB));
    EXPECT_EQ(dialog->focus(), 5);
}

// A spin control steps the number of the edit field before it within its range, as a person's change.
TEST_F(DialogFixture, ASpinControlStepsItsEditFieldWithinItsRange) {
    // Spin 11 pairs with edit 10, the control before it. Spin 12's predecessor is spin 11, so 12
    // has no field.
    open({make(ControlKind::Edit, 10, "9"), make(ControlKind::Spin, 11), make(ControlKind::Spin, 12)});
    dialog->control(11)->setRange(0, 10);
    // index 0 steps up and index 1 steps down.
    DialogInput up, down;
    up.control = down.control = 11;
    up.index = 0;
    down.index = 1;
    // 9 steps to 10, the top of the 0..10 range.
    EXPECT_TRUE(dialog->apply(up));
    EXPECT_EQ(dialog->control(10)->text(), "10");
    EXPECT_TRUE(dialog->apply(up));
    EXPECT_EQ(dialog->control(10)->text(), "10") << "kept at the top of the range";
    // A step that stays at the top still sends EN_CHANGE, so two notices are expected.
    EXPECT_EQ(take(), (std::vector<Notice>{command(10, EN_CHANGE), command(10, EN_CHANGE)}));
    dialog->control(10)->setText("x");
    EXPECT_TRUE(dialog->apply(down));
    // "x" is not a number, so a step down starts from 0, the bottom of the range.
    EXPECT_EQ(dialog->control(10)->text(), "0") << "no number: from the bottom of the range";
    up.control = 12;
    EXPECT_FALSE(dialog->apply(up)) << "a spin control without an edit field before it";
    EXPECT_EQ(dialog->focus(), 10) << "a spin control takes no focus";
}

// The thread's active window is the top-level window it showed last; hiding or destroying it hands the
// part back to the one before, so a dialog a component shows finds the program's window as its owner.
TEST(DialogActiveWindow, FollowsShowHideAndDestroy) {
    EXPECT_EQ(getActiveWindow(), 0u);
    DialogTemplate t{"Main", 100, 60, {}};
    // An empty procedure is enough here; only showing, hiding and destroying matter.
    auto main = Dialog::create(t, 0, {});
    auto second = Dialog::create(t, 0, {});
    ASSERT_TRUE(main && second);
    EXPECT_EQ(getActiveWindow(), 0u) << "a window starts hidden";
    showWindow(main->hwnd(), SW_SHOW);
    EXPECT_EQ(getActiveWindow(), main->hwnd());
    showWindow(second->hwnd(), SW_SHOW);
    EXPECT_EQ(getActiveWindow(), second->hwnd());
    showWindow(second->hwnd(), SW_HIDE);
    EXPECT_EQ(getActiveWindow(), main->hwnd());
    // Shown again before reset, so the hand-back below comes from destroying the window, not from
    // hiding it.
    showWindow(second->hwnd(), SW_SHOW);
    second.reset();
    EXPECT_EQ(getActiveWindow(), main->hwnd());
    main.reset();
    EXPECT_EQ(getActiveWindow(), 0u);
}

// Three dialogs, each opened modally from the loop of the one before, each ended from inside its own
// loop: the innermost ends first, each caller gets its own dialog's answer, and an owner takes no input
// while the dialog it owns runs.
TEST(DialogModal, LoopsNestThreeDeepAndEachEndsItsOwn) {
    // A private message posted to each level to open the next one.
    constexpr uint32_t kOpenNext = WM_USER + 1;
    std::vector<std::string> trace;
    std::vector<std::unique_ptr<Dialog>> dialogs;
    // Held in a std::function so each level's procedure can call procFor again for the level
    // inside it.
    std::function<DialogProc(int)> procFor = [&](int depth) -> DialogProc {
        return [&, depth](Dialog& d, uint32_t message, WParam, LParam) {
            if (message == WM_INITDIALOG) {
                // Posting, rather than opening the next level here, means it is opened from inside
                // this dialog's own modal loop.
                postMessage(d.hwnd(), kOpenNext, 0, 0);
                return true;
            }
            if (message != kOpenNext) return false;
            // Level 3 opens nothing and ends at once with 103. Level 2 records "level 3 answered
            // 103" and ends with 102, and level 1 then records 102.
            if (depth < 3) {
                DialogTemplate t{
                    "level " + std::to_string(depth + 1), 100, 50, {make(ControlKind::Button, IDOK, "OK")}};
                // The vector keeps each inner dialog alive after its runModal returns.
                dialogs.push_back(Dialog::create(t, d.hwnd(), procFor(depth + 1)));
                Dialog& inner = *dialogs.back();
                // runModal blocks here, running a nested loop until the inner dialog ends.
                const int64_t answer = inner.runModal();
                trace.push_back("level " + std::to_string(depth + 1) + " answered " + std::to_string(answer));
                EXPECT_TRUE(d.enabled()) << "the owner takes input again";
            }
            // Checks that this level has not ended before it calls endDialog itself.
            EXPECT_FALSE(d.ended());
            d.endDialog(100 + depth);
            return true;
        };
    };
    DialogTemplate outer{"level 1", 100, 50, {make(ControlKind::Button, IDOK, "OK")}};
    auto first = Dialog::create(outer, 0, procFor(1));
    ASSERT_NE(first, nullptr);
    // Level 1 ends last, with 100 + 1.
    EXPECT_EQ(first->runModal(), 101);
    EXPECT_EQ(trace, (std::vector<std::string>{"level 3 answered 103", "level 2 answered 102"}));
    // While level 2 ran, level 1 refused a person's click.
    DialogTemplate probe{"probe", 100, 50, {make(ControlKind::Button, IDOK, "OK")}};
    auto owner = Dialog::create(probe, 0, {});
    // The owned dialog checks, from inside its own loop, that its owner refuses a click while it
    // runs.
    auto owned = Dialog::create(probe, owner->hwnd(), [&](Dialog& d, uint32_t message, WParam, LParam) {
        if (message == WM_INITDIALOG) postMessage(d.hwnd(), kOpenNext, 0, 0);
        if (message == kOpenNext) {
            EXPECT_FALSE(UiDriver(*owner).click(IDOK));
            d.endDialog(7);
        }
        // Returns true for the two messages it handles.
        return message == WM_INITDIALOG || message == kOpenNext;
    });
    EXPECT_EQ(owned->runModal(), 7);
    // Once the owned dialog's loop has returned, the owner takes clicks again.
    EXPECT_TRUE(UiDriver(*owner).click(IDOK));
}

TEST(DialogMessageBoxes, TheScriptableBackendRecordsAndAnswers) {
    std::vector<std::string> seen;
    // setMessageBoxBackend returns the backend it replaces; it is restored below so later tests
    // get the usual behaviour.
    auto previous =
        setMessageBoxBackend([&](Hwnd, std::string_view text, std::string_view caption, uint32_t type) {
            seen.push_back(std::string(caption) + "|" + std::string(text) + "|" + std::to_string(type));
            return IDNO;
        });
    EXPECT_EQ(messageBox(0, "Select a Device from the List Box.", "kbdmapper", MB_YESNO), IDNO);
    setMessageBoxBackend(previous);
    // Each call is recorded as caption, text and the type's number, joined by '|'.
    EXPECT_EQ(seen, (std::vector<std::string>{"kbdmapper|Select a Device from the List Box.|4"}));
    // With the backend restored and the default answer set to 0, a Retry/Cancel box answers
    // IDRETRY with no input.
    setMessageBoxDefaultAnswer(0);
    EXPECT_EQ(messageBox(0, "headless", "box", MB_RETRYCANCEL), IDRETRY);
}

// A box made of a dialog answers with the button a person pressed; Escape answers Cancel where there is
// one, and the only button of an OK box.
TEST(DialogMessageBoxes, ABoxMadeOfADialogAnswersThePressedButton) {
    // Registers the window class that createProbe needs to make an owner with its own handler.
    uitest::registerProbeClass();
    struct Row {
        uint32_t type;
        bool escape;
        int32_t button;
        int32_t answer;
    };
    const Row rows[] = {{MB_YESNOCANCEL, false, IDNO, IDNO},
                        {MB_YESNOCANCEL, true, 0, IDCANCEL},
                        {MB_OK, true, 0, IDOK},
                        {MB_RETRYCANCEL, false, IDRETRY, IDRETRY}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The hand arrives once the box's loop runs: a message posted before the box is made.
        uitest::Probe hand;
        // All messages except WM_USER go to the default procedure. On WM_USER the handler finds
        // the box by its caption, checks its owner, and answers it.
        hand.handler = [&](Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) -> LResult {
            if (message != WM_USER) return defWindowProc(hwnd, message, wParam, lParam);
            Dialog* box = Dialog::fromHwnd(findWindow("VeskDialog", "Save File"));
            EXPECT_NE(box, nullptr);
            if (!box) return 0;
            EXPECT_EQ(box->owner(), hwnd);
            UiDriver driver(*box);
            EXPECT_TRUE(row.escape ? driver.press(VK_ESCAPE) : driver.click(row.button));
            return 0;
        };
        const Hwnd owner = uitest::createProbe(hand, "owner");
        // Posted before the box exists, this message is delivered only once the box's modal loop
        // pumps the queue, and by then the box can be found.
        postMessage(owner, WM_USER, 0, 0);
        EXPECT_EQ(
            dialogMessageBox(owner, "Save File C:\\DLL\\KBDKMAP.DAT sucessfully", "Save File", row.type),
            row.answer);
        // Each row destroys its owner, so the next row's lookup finds only its own box.
        destroyWindow(owner);
    }
}

// A box shows all of its text: a line too long for the widest box is broken (at a blank, else after a
// path's "/", else where the room ends) and the box grows as tall as its lines; no line is wider than
// its label at the width a character may take (5 dialog units), and no character is lost.
TEST(DialogMessageBoxes, ABoxWrapsItsTextWithinItsWidthAndGrowsAsTallAsItsLines) {
    // The path has no blanks, so a line that runs through it can break only after a "/" or where
    // the room ends.
    const std::string dll = "/opt/vesk-installations/terminal-0042/dll";
    const std::vector<std::string> texts = {
        "Save File " + dll + "/KBDKMAP.DAT failed: Permission denied: this user may not write in " + dll,
        " SubSystem Vesk For Windows is not Running rc = 337",
        std::string(150, 'W'),
        "Two lines\nthe second " + std::string(70, 'x') + " of them",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string shown;
        DialogRect label{};
        int32_t width = 0;
        // The hand is called with each modal dialog as it runs; it records the box's width and the
        // last static control's text and rectangle, then presses OK. setModalDialogHand returns
        // the previous hand so it can be restored.
        const ModalDialogHand previous = setModalDialogHand([&](Dialog& d) {
            width = d.width();
            for (const auto& control : d.controls()) {
                if (control->kind() != ControlKind::Static) continue;
                shown = control->text();
                label = control->rect();
            }
            UiDriver(d).click(IDOK);
        });
        EXPECT_EQ(dialogMessageBox(0, text, "kbdmapper", MB_OK), IDOK);
        setModalDialogHand(previous);
        EXPECT_LE(width, 320);
        EXPECT_LE(label.x + label.width, width);
        int32_t lines = 0;
        // start may equal the size, so the text after a final '\n' counts as a line even when
        // empty; "a\nb" counts 2.
        for (size_t start = 0; start <= shown.size(); ++lines) {
            const size_t end = std::min(shown.find('\n', start), shown.size());
            // Each line must fit at 5 dialog units per character: a 40-character line needs a
            // label at least 200 wide.
            EXPECT_LE(static_cast<int32_t>(end - start) * 5, label.width) << shown.substr(start, end - start);
            start = end + 1;
        }
        // The label's height must allow at least 10 units per line.
        EXPECT_GE(label.height, lines * 10) << shown;
        std::string kept = shown, given = text;
        // Blanks and newlines are dropped from both strings, because wrapping may swap a blank for
        // a newline or add newlines; every other character must survive in order.
        std::erase_if(kept, [](char c) { return c == ' ' || c == '\n'; });
        std::erase_if(given, [](char c) { return c == ' ' || c == '\n'; });
        EXPECT_EQ(kept, given);
    }
}

}  // namespace
