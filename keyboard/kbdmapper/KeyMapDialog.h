// The key map of one keyboard (dialog 129): every key struck is listed by its scan code beside its
// mapping value ("00" until modified); lines can be modified, deleted and moved, and the lists saved as
// KBDKMAP.DAT, whose keys are listed first.
//
// Keys come from one of two places. A POS keyboard on an adapter is opened and acquired through the
// device server with this dialog's window as its queue, so that its keys arrive as POSM_KBD_WM_CHAR. The
// keyboard of the system itself (port 0, slot 0 or 8) is recorded with a keyboard hook while "Record
// Key" is "On", and the keys recorded go no further. The hook runs on the process's keyboard thread; it
// posts each key to the dialog's window, so that the lists change only on the dialog's own thread.
#pragma once

#include <cstdint>
#include <string>

#include "contracts/ClientCodes.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/keyboard/KeyboardHook.h"

namespace kbdmapper {

// A key the hook recorded, posted to the dialog (wParam: the scan code).
inline constexpr uint32_t kHookedKeyMessage = plat::WM_USER + 0x101;

// The hook procedure: records key presses while recording is on and swallows them.
plat::LResult KeyboardHookProc(int32_t code, plat::WParam wParam, plat::LParam lParam);
// The process's recording flag (0 off, 1 on); it keeps its value from one key map to the next.
int recordingFlag();

class KeyMapDialog {
  public:
    KeyMapDialog(std::string name, uint32_t deviceNumber, uint32_t port, uint32_t slot);
    ~KeyMapDialog();
    KeyMapDialog(const KeyMapDialog&) = delete;
    KeyMapDialog& operator=(const KeyMapDialog&) = delete;

    // Runs the dialog owned by `owner` until "&Quit"; -1 when it could not be made or the loop quit.
    int64_t DoModal(plat::Hwnd owner);

    // The keyboard attached to the system itself rather than to an adapter.
    static bool IsSystemKeyboard(uint32_t port, uint32_t slot) {
        return port == 0 && (slot == 0 || slot == 8);
    }

  private:
    bool OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam, plat::LParam lParam);
    void OnInitDialog(plat::Dialog& dialog);
    void AddKey(plat::Dialog& dialog, uint32_t scanCode);
    void OnModify(plat::Dialog& dialog);
    void OnDelete(plat::Dialog& dialog);
    void OnMove(plat::Dialog& dialog, int32_t delta);
    void OnSelectionChange(plat::Dialog& dialog);
    void OnSave(plat::Dialog& dialog);
    void OnQuit(plat::Dialog& dialog);
    // Closes the keyboard and removes the hook (each when held).
    void Release();
    void UpdateControls(plat::Dialog& dialog);
    void SetTotal(plat::Dialog& dialog);

    const std::string name_;
    const uint32_t deviceNumber_;
    const uint32_t port_;
    const uint32_t slot_;
    int handle_ = 0;
    plat::Hhook hook_ = 0;
    std::string filePath_;
    std::string totalKeys_;
    std::string prompt_;
};

}  // namespace kbdmapper
