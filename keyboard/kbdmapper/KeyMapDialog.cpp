/*
 * Runs the key map dialog for one keyboard, listing each scan code struck beside a mapping value
 * in two list boxes kept line for line in step. Keys come either from a POS keyboard opened
 * through the client API with the dialog's window as its queue, or from a keyboard hook for the
 * system keyboard. Both sources reach the dialog as messages, so every change to the lists happens
 * in OnMessage on the dialog's own thread. The hook and the dialog share only three atomics: the
 * recording flag, the receiving window and the hook handle. Release must run before the dialog is
 * gone; DoModal and OnQuit both call it, and it zeroes what it frees, so a second call does
 * nothing.
 */
#include "keyboard/kbdmapper/KeyMapDialog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/ClientApiBinding.h"
#include "keyboard/kbdmapper/KbdMapperResources.h"
#include "keyboard/kbdmapper/KeyMapFile.h"
#include "keyboard/kbdmapper/MapKeyDialog.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace kbdmapper {
namespace {

// What the hook shares with the dialog: the recording flag and the window that takes recorded keys.
std::atomic<int> gRecording{0};
// Zero means no window: the hook posts nothing until the dialog stores its window, and it stops
// posting once Release clears it.
std::atomic<plat::Hwnd> gReceiver{0};
// Kept apart from the dialog's own copy so the hook procedure, a free function, can pass calls on
// to the next hook.
std::atomic<plat::Hhook> gHook{0};

// Lower-case hexadecimal with no padding, which is the form the file parser also produces; for
// example, 0x1E becomes "1e".
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

void box(plat::Dialog& dialog, const std::string& text, uint32_t type = plat::MB_OK) {
    plat::messageBox(dialog.hwnd(), text, kBoxCaption, type);
}

}  // namespace

// On the keyboard thread: a negative code is passed on untouched, and while recording is off or no
// window waits, 0 lets the key through.
plat::LResult KeyboardHookProc(int32_t code, plat::WParam wParam, plat::LParam lParam) {
    if (code < 0) return plat::callNextHookEx(gHook.load(), code, wParam, lParam);
    if (gRecording.load() == 0) return 0;
    // Bit 31 of lParam is set on release, so only presses are recorded.
    if ((lParam & 0x80000000) != 0) return 0;  // a key let go
    const plat::Hwnd receiver = gReceiver.load();
    if (receiver == 0) return 0;
    // The scan code is taken from bits 16 to 23 of lParam and posted rather than sent, so the
    // lists are never touched from the hook's thread.
    plat::postMessage(receiver, kHookedKeyMessage, static_cast<plat::WParam>((lParam >> 16) & 0xFF), 0);
    // Returning 1 swallows the key, so a key recorded reaches no window.
    return 1;
}

int recordingFlag() {
    return gRecording.load();
}

KeyMapDialog::KeyMapDialog(std::string name, uint32_t deviceNumber, uint32_t port, uint32_t slot)
    : name_(std::move(name)), deviceNumber_(deviceNumber), port_(port), slot_(slot) {}

KeyMapDialog::~KeyMapDialog() {
    Release();
}

// The dialog is built from the key map template, with every message sent to OnMessage; -1 means it
// could not be created.
int64_t KeyMapDialog::DoModal(plat::Hwnd owner) {
    std::unique_ptr<plat::Dialog> dialog =
        plat::Dialog::create(keyMapTemplate(), owner,
                             [this](plat::Dialog& d, uint32_t message, plat::WParam wParam,
                                    plat::LParam lParam) { return OnMessage(d, message, wParam, lParam); });
    if (!dialog) return -1;
    const int64_t result = dialog->runModal();
    // Also when the loop was told to quit: the keyboard and the hook never outlive the dialog.
    Release();
    return result;
}

bool KeyMapDialog::OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam,
                             plat::LParam lParam) {
    switch (message) {
        case plat::WM_INITDIALOG:
            OnInitDialog(dialog);
            return true;
        case POSM_KBD_WM_CHAR:
            // Scan codes from the POS keyboard come in the low byte of lParam and are added only
            // when bit 22 is clear; returning false leaves the message to default handling.
            if ((lParam & 0x400000) == 0) AddKey(dialog, static_cast<uint32_t>(lParam & 0xFF));
            return false;
        case kHookedKeyMessage:
            AddKey(dialog, static_cast<uint32_t>(wParam & 0xFF));
            return true;
        case plat::WM_COMMAND: {
            const uint32_t id = plat::commandId(wParam);
            const uint32_t code = plat::commandCode(wParam);
            // Double-clicking a scan code opens it for modification, and changing the selection
            // moves the mapping-value list to the same line.
            if (id == static_cast<uint32_t>(IDC_SCAN_CODES)) {
                if (code == plat::LBN_DBLCLK) OnModify(dialog);
                if (code == plat::LBN_SELCHANGE) OnSelectionChange(dialog);
                return true;
            }
            // Only button clicks are handled below; every other notification goes to default
            // handling.
            if (code != plat::BN_CLICKED) return false;
            switch (static_cast<int32_t>(id)) {
                case IDC_MODIFY:
                    OnModify(dialog);
                    break;
                case IDC_DELETE:
                    OnDelete(dialog);
                    break;
                case IDC_MOVE_UP:
                    OnMove(dialog, -1);
                    break;
                case IDC_MOVE_DOWN:
                    OnMove(dialog, 1);
                    break;
                case IDC_SAVE:
                    OnSave(dialog);
                    break;
                case IDC_RECORD_ON:
                    gRecording.store(1);
                    break;
                case IDC_RECORD_OFF:
                    gRecording.store(0);
                    break;
                case plat::IDCANCEL:
                    OnQuit(dialog);
                    break;
                default:
                    return false;
            }
            return true;
        }
        default:
            return false;
    }
}

void KeyMapDialog::OnInitDialog(plat::Dialog& dialog) {
    char caption[192];
    std::snprintf(caption, sizeof caption, "  %s ( Device Number = 0x%x, Port = 0x%x, Slot = 0x%x )",
                  name_.c_str(), deviceNumber_, port_, slot_);
    dialog.setCaption(caption);
    // Zeroed first, so that if opening fails Release has nothing to close.
    handle_ = 0;
    prompt_ = dialog.control(IDC_PROMPT)->text();

    // An adapter keyboard is opened with the dialog's window as its queue; the system keyboard is
    // recorded with the hook instead.
    if (!IsSystemKeyboard(port_, slot_)) {
        prompt_ = "Hit all Pos keys on the KeyBoard.";
        PosArg args[] = {{"queueHandle", static_cast<intptr_t>(dialog.hwnd())},
                         {"slotNumber", static_cast<intptr_t>(slot_)},
                         {"portNumber", static_cast<intptr_t>(port_)},
                         {"deviceNumber", static_cast<intptr_t>(deviceNumber_)}};
        handle_ = kivclient::posOpen("none", "PosKeyboard", args, 4);
        char text[96];
        if (handle_ <= 0) {
            std::snprintf(text, sizeof text, "Error on PosOpen = %d", errno);
            box(dialog, text);
        } else {
            // A return of 0 means success; a positive return is shown as is, and a negative one is
            // shown through errno.
            const int rc = kivclient::posIOCtl(handle_, POS_SYS_ACQUIRE_DEVICE, args, 0);
            // A failed call answers below 0 with its status in the error number; it is a failure too.
            if (rc != 0) {
                std::snprintf(text, sizeof text, "PosIoctl= Acquire is NOT Ok rc = %d ", rc > 0 ? rc : errno);
                box(dialog, text);
            }
        }
    } else {
        prompt_ = "Hit all Pos keys to be mapped, when done select Record Key Off.";
        // For every thread of the process: the strokes are read on its keyboard thread, not on this one.
        hook_ = plat::setWindowsHookEx(plat::WH_KEYBOARD, KeyboardHookProc, nullptr, 0);
        if (hook_ == 0) {
            box(dialog, "System Error: Create Hook for Keyboard failed.");
        } else {
            // The handle is stored before the window so that, by the time the hook can post, it
            // can also pass calls on.
            gHook.store(hook_);
            gReceiver.store(dialog.hwnd());
            dialog.control(IDC_RECORD_GROUP)->show(true);
            dialog.control(IDC_RECORD_ON)->show(true);
            dialog.control(IDC_RECORD_OFF)->show(true);
            dialog.control(IDC_RECORD_ON)->setCheck(true);
            // Recording starts on, matching the On button checked above.
            gRecording.store(1);
        }
    }

    filePath_ = KeyMapFile::defaultPath().string();
    totalKeys_ = "0";
    std::vector<KeyMapFile::Entry> entries;
    // When the file cannot be read the lists stay empty and the total stays "0".
    if (KeyMapFile::load(filePath_, entries)) {
        plat::ListBox* scanCodes = dialog.listBox(IDC_SCAN_CODES);
        plat::ListBox* values = dialog.listBox(IDC_MAPPING_VALUES);
        for (const KeyMapFile::Entry& entry : entries) {
            scanCodes->addString(entry.scanCode);
            values->addString(entry.mappingValue);
        }
        SetTotal(dialog);
    }
    // The total, the path and the prompt are drawn only here and in the handlers that call this.
    UpdateControls(dialog);
}

void KeyMapDialog::AddKey(plat::Dialog& dialog, uint32_t scanCode) {
    plat::ListBox* scanCodes = dialog.listBox(IDC_SCAN_CODES);
    scanCodes->addString(hex(scanCode));
    dialog.listBox(IDC_MAPPING_VALUES)->addString("00");
    // The prompt is cleared when the first key is added and is not restored after that.
    if (scanCodes->count() == 1) prompt_.clear();
    SetTotal(dialog);
    UpdateControls(dialog);
}

void KeyMapDialog::OnModify(plat::Dialog& dialog) {
    plat::ListBox* scanCodes = dialog.listBox(IDC_SCAN_CODES);
    plat::ListBox* values = dialog.listBox(IDC_MAPPING_VALUES);
    const int32_t selected = scanCodes->curSel();
    if (selected == plat::LB_ERR) {
        box(dialog, "Select a Scan Code to Modify");
        return;
    }
    // Typing the value must not be recorded as keys.
    if (dialog.control(IDC_RECORD_ON)->checked()) {
        dialog.control(IDC_RECORD_OFF)->setCheck(true);
        dialog.control(IDC_RECORD_ON)->setCheck(false);
        gRecording.store(0);
    }
    MapKeyDialog mapKey(scanCodes->text(selected), values->text(selected));
    // On Cancel, or if the dialog could not be made, both lists stay as they were.
    if (mapKey.DoModal(dialog.hwnd()) != plat::IDOK) return;
    // The new line is inserted after the old one and the old one is then deleted, so it ends at
    // the same index: with selected = 2 it goes in at 3, and deleting 2 moves it back to 2.
    scanCodes->insertString(selected + 1, mapKey.scanCode());
    values->insertString(selected + 1, mapKey.mappingValue());
    scanCodes->deleteString(selected);
    values->deleteString(selected);
    scanCodes->setCurSel(selected);
    values->setCurSel(selected);
}

void KeyMapDialog::OnDelete(plat::Dialog& dialog) {
    plat::ListBox* scanCodes = dialog.listBox(IDC_SCAN_CODES);
    plat::ListBox* values = dialog.listBox(IDC_MAPPING_VALUES);
    const int32_t selected = scanCodes->curSel();
    if (selected == plat::LB_ERR) return;
    scanCodes->deleteString(selected);
    values->deleteString(selected);
    SetTotal(dialog);
    UpdateControls(dialog);
    // Keeps the two lists scrolled alike after the deletion.
    values->setTopIndex(scanCodes->topIndex());
}

void KeyMapDialog::OnMove(plat::Dialog& dialog, int32_t delta) {
    plat::ListBox* scanCodes = dialog.listBox(IDC_SCAN_CODES);
    plat::ListBox* values = dialog.listBox(IDC_MAPPING_VALUES);
    const int32_t selected = scanCodes->curSel();
    if (selected == plat::LB_ERR) return;
    const int32_t target = selected + delta;
    if (target < 0 || target >= scanCodes->count()) return;
    for (plat::ListBox* list : {scanCodes, values}) {
        const std::string text = list->text(selected);
        list->deleteString(selected);
        list->insertString(target, text);
        list->setCurSel(target);
    }
    values->setTopIndex(scanCodes->topIndex());
}

void KeyMapDialog::OnSelectionChange(plat::Dialog& dialog) {
    plat::ListBox* scanCodes = dialog.listBox(IDC_SCAN_CODES);
    plat::ListBox* values = dialog.listBox(IDC_MAPPING_VALUES);
    // With no selection, LB_ERR is passed on, so both lists end up with no selection.
    values->setCurSel(scanCodes->curSel());
    values->setTopIndex(scanCodes->topIndex());
}

void KeyMapDialog::OnSave(plat::Dialog& dialog) {
    plat::ListBox* scanCodes = dialog.listBox(IDC_SCAN_CODES);
    plat::ListBox* values = dialog.listBox(IDC_MAPPING_VALUES);
    std::vector<KeyMapFile::Entry> entries;
    // Built in list order, which is the order of the file's lines.
    for (int32_t i = 0; i < scanCodes->count(); ++i) entries.push_back({scanCodes->text(i), values->text(i)});
    char text[512];
    if (!KeyMapFile::save(filePath_, entries)) {
        // A map that was not written is never reported as saved; the box says why, in words, and for a
        // refusal also where this user may not write (the file is made beside the old one and renamed).
        const int why = errno;
        std::string reason = std::strerror(why);
        // For a refusal the folder is named, since the save writes a temporary file next to the
        // old one.
        if (why == EACCES || why == EPERM || why == EROFS)
            reason +=
                ": this user may not write in " + std::filesystem::path(filePath_).parent_path().string();
        std::snprintf(text, sizeof text, "Save File %s failed: %s", filePath_.c_str(), reason.c_str());
        box(dialog, text, plat::MB_OK | plat::MB_ICONHAND);
        return;
    }
    std::snprintf(text, sizeof text, "Save File %s sucessfully", filePath_.c_str());
    box(dialog, text, plat::MB_OK | plat::MB_ICONINFORMATION);
}

// Release runs before the dialog ends, and runs again harmlessly in DoModal.
void KeyMapDialog::OnQuit(plat::Dialog& dialog) {
    Release();
    dialog.endDialog(plat::IDCANCEL);
}

void KeyMapDialog::Release() {
    if (handle_ > 0) {
        kivclient::posClose(handle_);
        handle_ = 0;
    }
    if (hook_ != 0) {
        // The window is cleared before the hook is removed, so a call already in the hook posts to
        // no window.
        gReceiver.store(0);
        plat::unhookWindowsHookEx(hook_);
        gHook.store(0);
        hook_ = 0;
    }
}

void KeyMapDialog::UpdateControls(plat::Dialog& dialog) {
    dialog.control(IDC_FILE_PATH)->setText(filePath_);
    dialog.control(IDC_TOTAL_KEYS)->setText(totalKeys_);
    dialog.control(IDC_PROMPT)->setText(prompt_);
}

// The count gets a leading blank: three keys give " 3".
void KeyMapDialog::SetTotal(plat::Dialog& dialog) {
    char text[16];
    std::snprintf(text, sizeof text, " %d", dialog.listBox(IDC_SCAN_CODES)->count());
    totalKeys_ = text;
}

}  // namespace kbdmapper
