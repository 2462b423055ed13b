/*
 * Builds and drives the main window. Create makes the dialog with a callback into OnMessage, fills
 * the level combo, menu and accelerators, and wraps the tree and list controls. Buttons, menu
 * items and F5 all arrive through OnCommand. List selection changes call UpdateCommands, which
 * keeps the Check Health button and the "&Device" item enabled only while CanTest holds. A test
 * goes through every selected device. For each one it loads the control object, opens, claims when
 * the class needs it, enables, checks health, reads the health text and closes, writing each step
 * to the result tree. testing_ blocks a second test or a clear while one is running.
 */
#include "opos/kivotst/CMainFrame.h"

#include <string>

#include "opos/kivotst/CClaimTimeoutDlg.h"
#include "opos/kivotst/CCommonObject.h"
#include "opos/kivotst/ClassRow.h"
#include "opos/kivotst/FillText.h"
#include "opos/kivotst/KivotstStrings.h"
#include "opos/kivotst/KivotstTemplates.h"
#include "platform/ui/ViewBackend.h"

namespace kivotst {

namespace {

constexpr int32_t kNoResult = -1;       // a step line without result code
constexpr int32_t kNoService = 104;     // OPOS_E_NOSERVICE: the check never ran
constexpr int32_t kPixelsPerUnitX = 6;  // the list's width for its columns: dialog units to pixels
// Each combo entry carries its index plus one as item data, so "Internal" is level 1 and
// "Interactive" level 3.
constexpr const char* kLevelNames[] = {"Internal", "External", "Interactive"};

}  // namespace

CMainFrame::CMainFrame(CKivotstDoc& doc) : doc_(doc) {}

// results_ and devices_ hold references to controls owned by window_, so they are destroyed before
// the window.
CMainFrame::~CMainFrame() {
    results_.reset();
    devices_.reset();
    window_.reset();
}

std::unique_ptr<CMainFrame> CMainFrame::Create(CKivotstDoc& doc) {
    // Built with new because the constructor is private.
    std::unique_ptr<CMainFrame> frame(new CMainFrame(doc));
    frame->window_ =
        plat::Dialog::create(mainFrameTemplate(), 0,
                             [self = frame.get()](plat::Dialog& d, uint32_t m, plat::WParam w,
                                                  plat::LParam l) { return self->OnMessage(d, m, w, l); });
    // When the dialog cannot be made, the partly built frame is freed and the caller gets null.
    if (!frame->window_) return nullptr;
    plat::Dialog& window = *frame->window_;
    const std::string title = CKivotstDoc::Title();
    // The application title is kDocTemplate up to its first "\n". With a document title the
    // caption reads "<title> - <application title>".
    const std::string appTitle(kDocTemplate.substr(0, kDocTemplate.find('\n')));
    window.setCaption(title.empty() ? appTitle : title + " - " + appTitle);

    plat::ListBox* levels = window.listBox(IDC_LEVEL);
    for (int32_t i = 0; i < 3; ++i)
        levels->setItemData(levels->addString(kLevelNames[i]), static_cast<uint64_t>(i + 1));
    levels->setCurSel(0);

    frame->menu_ = mainMenu();
    plat::setMenu(window.hwnd(), frame->menu_);
    window.setAccelerators(kAccelerators);

    frame->results_ = std::make_unique<CLeftView>(*window.treeView(IDC_RESULT_TREE));
    frame->devices_ = std::make_unique<CKivotstView>(*window.listView(IDC_DEVICE_LIST), doc,
                                                     kListWidth * kPixelsPerUnitX / 4);
    frame->devices_->OnInitialUpdate();
    // Runs after the list is filled, so the button and menu item start out matching the initial
    // selection.
    frame->UpdateCommands();
    return frame;
}

bool CMainFrame::OnMessage(plat::Dialog&, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    switch (message) {
        case plat::WM_INITDIALOG:
            return true;
        case plat::WM_COMMAND:
            return OnCommand(plat::commandId(wParam), plat::commandCode(wParam));
        case plat::WM_NOTIFY: {
            // For WM_NOTIFY, lParam points at the notification header; a null one is left
            // unhandled.
            const auto* header = reinterpret_cast<const plat::NotifyHeader*>(lParam);
            if (!header) return false;
            if (header->idFrom == static_cast<uint32_t>(IDC_DEVICE_LIST) &&
                header->code == plat::LVN_ITEMCHANGED) {
                UpdateCommands();
                return true;
            }
            if (header->idFrom == static_cast<uint32_t>(IDC_RESULT_TREE) &&
                header->code == plat::TVN_ITEMEXPANDED && results_) {
                results_->OnItemExpanded(header->item, header->action);
                return true;
            }
            return false;
        }
        case plat::WM_CLOSE:
            // WM_CLOSE is handled here: the window is not destroyed. closed_ is set and the
            // message loop is asked to quit.
            closed_ = true;
            plat::postQuitMessage(0);
            return true;
        default:
            return false;
    }
}

bool CMainFrame::OnCommand(uint32_t id, uint32_t code) {
    switch (id) {
        case static_cast<uint32_t>(IDC_LEVEL):
            if (code == plat::CBN_SELCHANGE) {
                plat::ListBox* levels = window_->listBox(IDC_LEVEL);
                const int32_t sel = levels->curSel();
                // curSel is negative when nothing is selected, and level_ then keeps its value.
                if (sel >= 0) level_ = static_cast<int32_t>(levels->itemData(sel));
            }
            return true;
        case static_cast<uint32_t>(IDC_CHECK_HEALTH):
        case ID_TEST_DEVICE:
            // CanTest is checked again because a click can arrive through message processing while
            // a test is running.
            if (CanTest()) OnTestDevice();
            return true;
        case static_cast<uint32_t>(IDC_CLEAR_RESULTS):
            if (!testing_) OnClearResults();
            return true;
        case ID_VIEW_REFRESH:
            OnRefresh();
            return true;
        case ID_CLAIM_TIMEOUT:
            OnClaimTimeout();
            return true;
        case ID_VIEW_STATUS_BAR:
            OnToggleStatusBar();
            return true;
        case ID_APP_ABOUT:
            if (plat::modalDialogCanBeAnswered()) {
                auto about = plat::Dialog::create(aboutTemplate(), window_->hwnd(), {});
                if (about) about->runModal();
            }
            return true;
        case ID_APP_EXIT:
            // Exit posts WM_CLOSE so it ends the program the same way closing the window does.
            plat::postMessage(window_->hwnd(), plat::WM_CLOSE, 0, 0);
            return true;
        case static_cast<uint32_t>(plat::IDCANCEL):
        case static_cast<uint32_t>(plat::IDOK):
            return true;  // Escape and Enter do not end the main window
        default:
            return false;
    }
}

bool CMainFrame::CanTest() const {
    return !testing_ && devices_ && !devices_->SelectedDevices().empty();
}

void CMainFrame::UpdateCommands() {
    const bool can = CanTest();
    window_->control(IDC_CHECK_HEALTH)->enable(can);
    // The menu item is only changed, and the window only told, when its enabled state actually
    // differs.
    if (plat::MenuItem* item = menu_->find(ID_TEST_DEVICE); item && item->enabled != can) {
        item->enabled = can;
        plat::viewWindowChanged(window_->hwnd());
    }
}

void CMainFrame::OnClearResults() {
    results_->DeleteAll();
}

void CMainFrame::OnRefresh() {
    devices_->OnRefresh();
    UpdateCommands();
}

void CMainFrame::OnClaimTimeout() {
    if (!plat::modalDialogCanBeAnswered()) return;
    // Cancel yields no value and the current time-out stays.
    if (const std::optional<int32_t> value = CClaimTimeoutDlg::DoModal(window_->hwnd(), claimTimeout_)) {
        claimTimeout_ = *value;
    }
}

void CMainFrame::OnToggleStatusBar() {
    plat::Control* bar = window_->control(IDC_STATUS_BAR);
    bar->show(!bar->visible());
    if (plat::MenuItem* item = menu_->find(ID_VIEW_STATUS_BAR)) item->checked = bar->visible();
    plat::viewWindowChanged(window_->hwnd());
}

void CMainFrame::OnTestDevice() {
    // testing_ is set before UpdateCommands so the button and menu item are disabled for the whole
    // run.
    if (testing_) return;
    testing_ = true;
    UpdateCommands();
    for (const CKivotstView::Selected& device : devices_->SelectedDevices()) TestDevice(device);
    testing_ = false;
    UpdateCommands();
}

void CMainFrame::TestDevice(const CKivotstView::Selected& device) {
    // The row's ProgID suffix makes, for example, "OPOS.CashDrawer" from row 61465. That row ends
    // in "\n" rather than "C", so the drawer is not claimed.
    const std::string_view row = classRow(device.classRow);
    const std::string progId = fillText(kProgIdFormat, {classField(row, 1)});
    const bool claimed = classClaimed(row);
    // Read once: a setting changed by a message served inside a control's wait applies to the next test.
    const int32_t claimTimeout = claimTimeout_;
    const int32_t level = level_;
    CLeftView& tree = *results_;
    tree.AddHeader(device.deviceName);

    CCommonObject control;
    // A failed load gets only a summary with -1. AddSummary treats any nonzero result as failure,
    // so it shows as failed.
    if (!control.Load(progId)) {
        tree.AddSummary(fillText(kLoadFailed, {std::string_view(progId)}), kNoResult);
        return;
    }
    // Both notes use kFirst, so the "Tested with" note ends up above the "Service Object" note.
    // The service note appears only when Open succeeded.
    int32_t result = control.Open(device.deviceName);
    if (result == 0) {
        const std::string description = control.ServiceDescription();
        const std::string version = control.ServiceVersion();
        tree.AddNote(
            fillText(kNoteServiceObject, {std::string_view(description), std::string_view(version)}));
    }
    {
        const std::string description = control.ControlDescription();
        const std::string version = control.ControlVersion();
        tree.AddNote(fillText(kNoteTestedWith, {std::string_view(progId), std::string_view(description),
                                                std::string_view(version)}));
    }
    tree.AddStep(fillText(kStepOpen, {std::string_view(device.deviceName)}), result);
    const bool opened = result == 0;
    // Claim runs only for an open device of a claimed class, and its result replaces Open's.
    // Unclaimed classes go on with Open's 0.
    if (opened && claimed) {
        result = control.Claim(claimTimeout);
        tree.AddStep(fillText(kStepClaim, {int64_t{claimTimeout}}), result);
    }
    // health starts as 104 (OPOS_E_NOSERVICE), so a failed open or claim still yields a failed
    // summary.
    int32_t health = kNoService;
    if (result == 0) {
        control.Enable(true);
        tree.AddStep(kStepEnable, kNoResult);
        health = control.CheckHealth(level);
        tree.AddStep(fillText(kStepCheckHealth, {int64_t{level}}), health);
    }
    std::string text;
    // The health text is read only after a health check that returned 0. Otherwise the text stays
    // empty and the summary has no health text.
    if (result == 0 && health == 0) {
        text = control.CheckHealthText();
        tree.AddStep(fillText(kStepHealthText, {std::string_view(text)}), kNoResult);
    }
    // Close runs whenever Open succeeded, even if claim or health check failed.
    if (opened) tree.AddStep(kStepClose, control.Close());
    tree.AddSummary(text, health);
}

}  // namespace kivotst
