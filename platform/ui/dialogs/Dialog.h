// A dialog: a window of this layer (a real Hwnd: posts, timers and sends reach it as any window) made
// from a DialogTemplate, with its controls as models by id. Its procedure (the program's) gets
// WM_INITDIALOG once the controls exist, WM_COMMAND and WM_NOTIFY from the controls, WM_SYSCOMMAND from
// its system menu and every message posted or sent to the window; it answers true for what it handled.
// What it leaves: WM_COMMAND IDOK or IDCANCEL ends the dialog with that id, WM_CLOSE becomes IDCANCEL.
//
// A person's input (from the view, or from a test driver in their place) reaches the dialog as a
// DialogInput; apply() carries it out on the dialog's thread: the control changes and notifies the
// procedure, exactly as a program's window procedure expects. The view posts its input to the window
// (postDialogInput), so that it is carried out by the loop like any message.
//
// Ownership: the program owns the Dialog (std::unique_ptr); destroying it destroys the window. Used on
// the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/dialogs/Control.h"
#include "platform/ui/dialogs/DialogTemplate.h"
#include "platform/ui/dialogs/ListBox.h"
#include "platform/ui/dialogs/ListView.h"
#include "platform/ui/dialogs/Menu.h"
#include "platform/ui/dialogs/TreeView.h"

namespace plat {

class Dialog;
// The program's dialog procedure: true when it handled the message.
using DialogProc = std::function<bool(Dialog& dialog, uint32_t message, WParam wParam, LParam lParam)>;

// What a person did to a dialog.
struct DialogInput {
    enum class Kind : uint8_t {
        Click,        // control: a button, check or radio button; or a line of a list (index) or list view;
                      // a spin control's up (index 0) or down (1) arrow
        DoubleClick,  // a line (index) of a list box
        Select,       // a line (index) of a list or combo box; an item of a tree
        Toggle,       // a tree item opened or closed
        Type,         // text typed into the control (0: the one with the focus)
        Key,          // a key pressed (key: virtual key; flags: kKeyShift, kKeyControl, kKeyAlt)
        Focus,        // the control gets the focus
    };
    Kind kind = Kind::Click;
    int32_t control = 0;
    int32_t index = -1;
    uint32_t item = 0;
    bool extend = false;  // a list-view click with Ctrl held
    std::string text;
    uint32_t key = 0;
    LParam flags = 0;
};

class Dialog {
  public:
    // Makes the window (hidden) and the controls and sends WM_INITDIALOG (wParam 0, lParam `param`).
    // Null when the window cannot be made (getLastError()).
    static std::unique_ptr<Dialog> create(const DialogTemplate& source, Hwnd owner, DialogProc proc,
                                          LParam param = 0);
    ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // The dialog of a window of this process (null when it is none).
    static Dialog* fromHwnd(Hwnd hwnd);

    Hwnd hwnd() const { return hwnd_; }
    Hwnd owner() const { return owner_; }
    int32_t width() const { return width_; }  // dialog units
    int32_t height() const { return height_; }
    std::string caption() const { return getWindowText(hwnd_); }
    void setCaption(std::string_view caption) { setWindowText(hwnd_, caption); }

    // Controls by id (the first with that id); null when there is none or it is another kind.
    Control* control(int32_t id);
    ListBox* listBox(int32_t id);  // list boxes and combo boxes
    TreeView* treeView(int32_t id);
    ListView* listView(int32_t id);
    // Every control in template order (for the view).
    const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

    // The control with the focus (0: none).
    int32_t focus() const { return focus_; }
    void setFocus(int32_t id);
    // A dialog that serves as a program's main window may have accelerators: a key a person presses that
    // matches one becomes WM_COMMAND(command, kAcceleratorCode) to the dialog. The table must outlive it.
    void setAccelerators(std::span<const Accelerator> table) { accelerators_ = table; }
    // False while a modal dialog it owns runs: input to it is refused.
    bool enabled() const { return enabled_; }

    // Shows the dialog and runs a modal loop until endDialog; the owner's dialog (when the owner is one)
    // takes no input meanwhile. Returns endDialog's value, or -1 when WM_QUIT ended the loop.
    int64_t runModal();
    // Ends the modal loop of this dialog (the dialog is hidden; the window stays until the Dialog goes).
    void endDialog(int64_t result);
    bool ended() const { return ended_; }

    // Carries out what a person did; false when it did nothing (a disabled or hidden control, a line that
    // is not there, a dialog that takes no input).
    bool apply(const DialogInput& input);

  private:
    Dialog(const DialogTemplate& source, Hwnd owner, DialogProc proc);
    static LResult windowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
    LResult handle(uint32_t message, WParam wParam, LParam lParam);
    bool applyKey(uint32_t key, LParam flags);
    bool click(Control& control);
    bool spin(Control& spin, int64_t step);
    void uncheckGroup(const Control& radio);

    Hwnd hwnd_ = 0;
    const Hwnd owner_;
    const int32_t width_;
    const int32_t height_;
    DialogProc proc_;
    std::vector<std::unique_ptr<Control>> controls_;
    int32_t focus_ = 0;
    bool enabled_ = true;
    bool ended_ = false;
    bool modal_ = false;
    int64_t result_ = 0;
    std::span<const Accelerator> accelerators_;
};

// In a person's place, for tests: a hand that runs on the dialog's thread, inside its modal loop, once
// each modal dialog is shown (it may drive the dialog with a UiDriver and end it). Returns the hand set
// before; an empty one takes the hand away.
using ModalDialogHand = std::function<void(Dialog& dialog)>;
ModalDialogHand setModalDialogHand(ModalDialogHand hand);
// Whether a modal dialog shown now on the calling thread can be answered: a view is attached to this
// thread (a person sees it) or a test's hand is set. A program that would otherwise wait for nobody
// skips the dialog instead.
bool modalDialogCanBeAnswered();

// Posts `input` to the dialog window: apply() runs when its loop dispatches it. false when the window
// is not a dialog of this process.
bool postDialogInput(Hwnd hwnd, DialogInput input);

// A message box made of a dialog (its text and the buttons of `type`), run modally: what the view
// installs as the message-box backend, so that a box is a dialog like any other.
int32_t dialogMessageBox(Hwnd owner, std::string_view text, std::string_view caption, uint32_t type);

}  // namespace plat
