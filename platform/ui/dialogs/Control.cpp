/*
 * Implements the control model's setters and its simulated user actions. Each program-side setter
 * except setRange stores the value and calls changed, which asks the view to redraw the owning
 * window; only the user* methods also send a notification. Both notify forms and changed do
 * nothing until attach has set an owner.
 */
#include "platform/ui/dialogs/Control.h"

#include "platform/ui/ViewBackend.h"

namespace plat {

Control::Control(ControlKind kind, int32_t id, std::string text, DialogRect rect)
    : kind_(kind), id_(id), rect_(rect), text_(std::move(text)) {}

void Control::setText(std::string_view text) {
    text_ = text;
    changed();
}

void Control::enable(bool enabled) {
    enabled_ = enabled;
    changed();
}

void Control::show(bool visible) {
    visible_ = visible;
    changed();
}

void Control::setCheck(bool checked) {
    checked_ = checked;
    changed();
}

void Control::setImage(uint32_t image) {
    image_ = image;
    changed();
}

void Control::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    changed();
}

// Disabled or hidden controls ignore clicks, and kinds other than buttons, check boxes and radio
// buttons return false without notifying. The check state changes before BN_CLICKED is sent, so
// the dialog procedure reads the new state.
bool Control::userClick() {
    if (!acceptsInput()) return false;
    switch (kind_) {
        case ControlKind::CheckBox:
            setCheck(!checked_);
            break;
        case ControlKind::RadioButton:
            // The dialog unchecks the others of the group before it passes the click on.
            setCheck(true);
            break;
        case ControlKind::Button:
        case ControlKind::DefaultButton:
            break;
        default:
            return false;
    }
    notify(BN_CLICKED);
    return true;
}

bool Control::userType(std::string_view text) {
    if (kind_ != ControlKind::Edit || !acceptsInput() || readOnly_) return false;
    // Each backspace drops one character, and one on empty text is ignored: text "ab" with the
    // input c, backspace, backspace, d becomes "ad". The redraw and EN_CHANGE happen once per
    // call, even if the text ends up unchanged.
    for (char c : text) {
        if (c == '\b') {
            if (!text_.empty()) text_.pop_back();
        } else {
            text_.push_back(c);
        }
    }
    changed();
    notify(EN_CHANGE);
    return true;
}

bool Control::userReplace(std::string_view text) {
    if (kind_ != ControlKind::Edit || !acceptsInput() || readOnly_) return false;
    text_ = text;
    changed();
    notify(EN_CHANGE);
    return true;
}

void Control::setRange(int64_t low, int64_t high) {
    rangeMin_ = low;
    rangeMax_ = high;
}

void Control::notify(uint32_t code) const {
    // makeCommand packs the control's id and the code into wParam; lParam is 0.
    if (owner_ != 0) sendMessage(owner_, WM_COMMAND, makeCommand(static_cast<uint32_t>(id_), code), 0);
}

void Control::notify(int32_t code, uint32_t item, uint32_t action, uint32_t oldState,
                     uint32_t newState) const {
    if (owner_ == 0) return;
    // The header is a local, so the lParam pointer is valid only until sendMessage returns.
    NotifyHeader header{owner_, static_cast<uint32_t>(id_), code, item, action, oldState, newState};
    sendMessage(owner_, WM_NOTIFY, static_cast<WParam>(id_), reinterpret_cast<LParam>(&header));
}

void Control::changed() const {
    if (owner_ != 0) viewWindowChanged(owner_);
}

}  // namespace plat
