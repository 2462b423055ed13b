// One control of a dialog, as a model: its id, kind, text, place and state. Everything a view draws and
// a test asserts is here. A control belongs to its dialog's window, and tells it of what a person (or a
// test driver) did through WM_COMMAND with a notification code, as the dialog's procedure expects;
// what the program itself sets is never notified. Used on the dialog's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/Ui.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace plat {

enum class ControlKind : uint8_t {
    Static,    // a text label
    GroupBox,  // a frame with a title
    Icon,      // an image, by image number
    Button,    // a push button
    DefaultButton,
    CheckBox,
    RadioButton,  // radio buttons in a row of the template form one group
    Edit,
    ListBox,
    ComboBox,  // a drop-down list
    TreeView,
    ListView,
    StatusBar,  // the bar along a main window's foot: its text is the message pane
    Spin,       // up and down arrows that step the number of the edit field just before it
};

// A place in dialog units (a quarter of the font's average width, an eighth of its height).
struct DialogRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class Control {
  public:
    Control(ControlKind kind, int32_t id, std::string text, DialogRect rect);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    ControlKind kind() const { return kind_; }
    int32_t id() const { return id_; }
    const DialogRect& rect() const { return rect_; }

    const std::string& text() const { return text_; }
    void setText(std::string_view text);
    bool enabled() const { return enabled_; }
    void enable(bool enabled);
    bool visible() const { return visible_; }
    void show(bool visible);
    // Check and radio buttons.
    bool checked() const { return checked_; }
    void setCheck(bool checked);
    // Icons: the image number shown (0: none).
    uint32_t image() const { return image_; }
    void setImage(uint32_t image);
    // Spin controls: the range their edit field's number is kept in.
    int64_t rangeMin() const { return rangeMin_; }
    int64_t rangeMax() const { return rangeMax_; }
    void setRange(int64_t low, int64_t high);
    // Edit fields: read-only fields take no typing.
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    // The dialog window the control belongs to (set by the dialog).
    void attach(Hwnd owner) { owner_ = owner; }
    Hwnd owner() const { return owner_; }
    // Whether a person can act on it at all.
    bool acceptsInput() const { return enabled_ && visible_; }

    // What a person does. Each answers whether it did anything.
    // A click: a button notifies BN_CLICKED (a check box toggles first, a radio button checks itself).
    bool userClick();
    // Typed text into an edit field: appended, then EN_CHANGE. A backspace (8) takes the last character.
    bool userType(std::string_view text);
    // The whole text of an edit field replaced (a spin control stepped it): EN_CHANGE.
    bool userReplace(std::string_view text);

  protected:
    // WM_COMMAND to the dialog with the control's id and `code`.
    void notify(uint32_t code) const;
    // WM_NOTIFY to the dialog.
    void notify(int32_t code, uint32_t item, uint32_t action, uint32_t oldState, uint32_t newState) const;
    // The view redraws the dialog.
    void changed() const;

  private:
    const ControlKind kind_;
    const int32_t id_;
    const DialogRect rect_;
    std::string text_;
    bool enabled_ = true;
    bool visible_ = true;
    bool checked_ = false;
    bool readOnly_ = false;
    uint32_t image_ = 0;
    int64_t rangeMin_ = 0;
    int64_t rangeMax_ = 100;
    Hwnd owner_ = 0;
};

// WM_NOTIFY's lParam: which control, what happened and to which item (in this process only).
struct NotifyHeader {
    Hwnd hwndFrom = 0;
    uint32_t idFrom = 0;
    int32_t code = 0;
    uint32_t item = 0;      // the tree item, or the list-view row
    uint32_t action = 0;    // TVE_EXPAND / TVE_COLLAPSE
    uint32_t oldState = 0;  // LVIS_ bits before and after
    uint32_t newState = 0;
};

}  // namespace plat
