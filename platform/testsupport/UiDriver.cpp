/*
 * Builds a DialogInput for each hand action and passes it to the dialog's apply, whose answer is
 * returned. Menu choices go instead through chooseMenuItem on the dialog's window. settle runs
 * afterwards to drain the thread's queue, so that posted results have taken effect.
 */
#include "platform/testsupport/UiDriver.h"

#include "platform/ui/dialogs/Menu.h"

namespace plat {

using Kind = DialogInput::Kind;

namespace {

// Index defaults to -1 and item to 0, for inputs that name neither a line nor a tree item.
DialogInput input(Kind kind, int32_t control, int32_t index = -1, uint32_t item = 0) {
    DialogInput made;
    made.kind = kind;
    made.control = control;
    made.index = index;
    made.item = item;
    return made;
}

}  // namespace

bool UiDriver::click(int32_t id) {
    return apply(input(Kind::Click, id));
}

bool UiDriver::clickLine(int32_t id, int32_t index, bool extend) {
    DialogInput made = input(Kind::Click, id, index);
    made.extend = extend;
    return apply(made);
}

bool UiDriver::doubleClick(int32_t id, int32_t index) {
    return apply(input(Kind::DoubleClick, id, index));
}

bool UiDriver::select(int32_t id, int32_t index) {
    return apply(input(Kind::Select, id, index));
}

bool UiDriver::selectItem(int32_t treeId, uint32_t item) {
    return apply(input(Kind::Select, treeId, -1, item));
}

bool UiDriver::toggle(int32_t treeId, uint32_t item) {
    return apply(input(Kind::Toggle, treeId, -1, item));
}

bool UiDriver::type(int32_t id, std::string_view text) {
    DialogInput made = input(Kind::Type, id);
    made.text = text;
    return apply(made);
}

bool UiDriver::press(uint32_t virtualKey, LParam modifiers) {
    // A key names no control (0); the modifiers travel in flags as an LParam.
    DialogInput made = input(Kind::Key, 0);
    made.key = virtualKey;
    made.flags = modifiers;
    return apply(made);
}

bool UiDriver::chooseMenu(uint32_t id) {
    return chooseMenuItem(dialog_.hwnd(), id);
}

void UiDriver::settle() {
    Msg msg;
    while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) {
        // A quit is not dispatched. It is posted again and draining stops, so the loop that owns
        // the thread still sees it and ends.
        if (msg.message == WM_QUIT) {
            postQuitMessage(static_cast<int32_t>(msg.wParam));
            return;
        }
        dispatchMessage(msg);
    }
}

}  // namespace plat
