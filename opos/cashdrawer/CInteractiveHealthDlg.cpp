/*
 * Runs the level-3 health dialog, whose messages all go through OnMessage. Its init makes a stop
 * event and a watcher thread, which posts kShowStatusMessage to the dialog for each status pulse
 * from the drawer. ShowStatus then reads the drawer on the dialog's own thread and fills in the
 * lines. Poll blanks the lines, notes the drawer's status byte count and asks for a status, so
 * only a byte counted after the poll is shown. The watcher is stopped when the modal loop ends,
 * and again on destruction, where it finds nothing left to stop.
 */
#include "opos/cashdrawer/CInteractiveHealthDlg.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "opos/cashdrawer/CZUNCashDrawer.h"
#include "opos/cashdrawer/HealthDialogTemplate.h"
#include "platform/base/Clock.h"
#include "platform/sync/Sync.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace opos {

using namespace healthdlg;

namespace {

// Sets the text of control `textId` and, when iconId is not 0, the image of control `iconId`; an
// id the dialog has no control for is skipped, so it changes nothing.
void setLine(plat::Dialog& dialog, int32_t textId, const char* text, int32_t iconId = 0, uint32_t icon = 0) {
    if (plat::Control* control = dialog.control(textId)) control->setText(text);
    if (iconId == 0) return;
    if (plat::Control* control = dialog.control(iconId)) control->setImage(icon);
}

}  // namespace

// Stops any watcher still running; after DoModal has stopped it, both handles are null and this
// does nothing.
CInteractiveHealthDlg::~CInteractiveHealthDlg() {
    StopWatcher();
}

int CInteractiveHealthDlg::DoModal(plat::Hwnd owner) {
    std::unique_ptr<plat::Dialog> dialog =
        plat::Dialog::create(dialogTemplate(), owner,
                             [this](plat::Dialog& d, uint32_t message, plat::WParam wParam, plat::LParam) {
                                 return OnMessage(d, message, wParam);
                             });
    // Returns -1 when the dialog could not be made; no watcher exists then, since only
    // WM_INITDIALOG starts one.
    if (!dialog) return -1;
    const int64_t result = dialog->runModal();
    // Ending the dialog ends the watcher before the window goes, so that nothing posts to it any more.
    StopWatcher();
    return static_cast<int>(result);
}

// Returns true for the messages it handles; false hands the message back to the dialog's default
// handling.
bool CInteractiveHealthDlg::OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam) {
    switch (message) {
        case plat::WM_INITDIALOG:
            OnInitDialog(dialog);
            return true;
        case kShowStatusMessage:
            ShowStatus(dialog);
            return true;
        case plat::WM_COMMAND:
            if (plat::commandCode(wParam) != plat::BN_CLICKED) return false;
            if (plat::commandId(wParam) == static_cast<uint32_t>(kPoll)) {
                Poll(dialog);
                return true;
            }
            if (plat::commandId(wParam) == static_cast<uint32_t>(kOpenDrawer)) {
                int32_t ignored = 0;  // the drawer's answer shows through the status pulse
                drawer_.OpenDrawer(&ignored);
                return true;
            }
            return false;  // Close (IDOK's place: id 1) and Escape (IDCANCEL) end the dialog
        default:
            return false;
    }
}

void CInteractiveHealthDlg::OnInitDialog(plat::Dialog& dialog) {
    // Manual-reset stop event, created unset; once StopWatcher sets it, it stays set, so the
    // watcher's wait returns at once.
    plat::createEvent(nullptr, true, false, stop_);
    const plat::Hwnd hwnd = dialog.hwnd();
    // The watcher gets only the window handle, since all it does is post to it; every dialog
    // access stays on this thread.
    plat::createThread([this, hwnd] { return Watch(hwnd); }, false, watcher_);
    // Polls at once, so the first display shows "Querying..." until the drawer answers.
    Poll(dialog);
}

uint32_t CInteractiveHealthDlg::Watch(plat::Hwnd dialog) {
    // Index 0 is the stop and index 1 the drawer's pulse; the loop goes on only while the pulse is
    // what woke it, so the stop or a failed wait ends the thread.
    const std::array<plat::Handle, 2> events{stop_, drawer_.statusPulseEvent()};
    while (plat::waitForMultipleObjects(events, plat::INFINITE) == plat::WAIT_OBJECT_0 + 1)
        plat::postMessage(dialog, kShowStatusMessage, 0, 0);
    return 0;
}

void CInteractiveHealthDlg::StopWatcher() {
    // The stop is set before the join; without it, the watcher would stay in its infinite wait and
    // the join would never return.
    if (watcher_ != plat::kNullHandle) {
        plat::setEvent(stop_);
        plat::waitForSingleObject(watcher_, plat::INFINITE);
        plat::closeHandle(watcher_);
        watcher_ = plat::kNullHandle;
    }
    if (stop_ != plat::kNullHandle) {
        plat::closeHandle(stop_);
        stop_ = plat::kNullHandle;
    }
}

void CInteractiveHealthDlg::ShowStatus(plat::Dialog& dialog) {
    // A pulse that a byte from before the poll left behind shows nothing: after a poll the display
    // waits for the drawer's next word, and a silent drawer stays "No Response".
    if (drawer_.StatusBytesReceived() == polledAt_) return;
    // Reached only when the count has moved since the poll: a poll at count 7 sets polledAt_ to 7,
    // a leftover pulse is ignored, and the byte that makes the count 8 is shown.
    const uint8_t status = drawer_.GetStatusByte();
    // Presence decides all three lines: with the present bit clear, state and power cannot be
    // read, so they show Unknown and Off.
    if (drawer_.DrawerIsPresent(status)) {
        setLine(dialog, kPresenceText, "Present", kPresenceIcon, kIconPresent);
        if (drawer_.DrawerIsOpen())
            setLine(dialog, kStateText, "Open", kStateIcon, kIconOpen);
        else
            setLine(dialog, kStateText, "Closed", kStateIcon, kIconClosed);
        setLine(dialog, kPowerText, "Online", kPowerIcon, kIconPowerOnline);
    } else {
        setLine(dialog, kPresenceText, "Not Present", kPresenceIcon, kIconNotPresent);
        setLine(dialog, kStateText, "Unknown", kStateIcon, kIconUndetermined);
        setLine(dialog, kPowerText, "Off", kPowerIcon, kIconPowerOff);
    }
    char text[16];
    // Prints the raw byte in hexadecimal with its 0x prefix; the 16-byte buffer is reused below
    // for the HH:MM:SS time.
    std::snprintf(text, sizeof text, "%#x", status);
    setLine(dialog, kStatusByteText, text);
    const std::time_t now = std::chrono::system_clock::to_time_t(plat::clock().wallNow());
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    setLine(dialog, kTimeText, text);
}

// Resets the lines to the no-answer look before asking, so a drawer that never answers leaves "No
// Response" standing.
void CInteractiveHealthDlg::Poll(plat::Dialog& dialog) {
    setLine(dialog, kStatusByteText, "");
    setLine(dialog, kStateText, "Unknown", kStateIcon, kIconUndetermined);
    setLine(dialog, kPresenceText, "No Response", kPresenceIcon, kIconNoResponse);
    setLine(dialog, kPowerText, "Off", kPowerIcon, kIconPowerOff);
    setLine(dialog, kTimeText, "Querying...");
    // The count is recorded before the request goes out, so any byte decoded afterwards, the
    // answer included, moves the count past polledAt_.
    polledAt_ = drawer_.StatusBytesReceived();
    // With no link (the device was closed), no request goes out and the display keeps its
    // no-answer state.
    if (const plat::ComPtr<CCashDrawerCommunications> link = drawer_.link()) link->RequestStatus();
}

int runInteractiveHealthCheck(CZUNCashDrawer& drawer) {
    if (!plat::modalDialogCanBeAnswered()) return plat::IDCANCEL;
    CInteractiveHealthDlg dialog(drawer);
    // Owned by the caller's active window (none: the dialog is modal on this thread all the same).
    return dialog.DoModal(plat::getActiveWindow());
}

}  // namespace opos
