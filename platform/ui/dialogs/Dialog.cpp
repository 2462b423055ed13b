/*
 * Runs dialogs built from a DialogTemplate as windows of one registered class. A process-wide map
 * from window handle to Dialog lets windowProc route each message to its Dialog; the map is filled
 * on WM_CREATE and emptied on WM_DESTROY and in the destructor. The Dialog offers each message to
 * the program's procedure first, then applies the default OK and Cancel handling. Simulated input
 * reaches a dialog through postDialogInput: the input waits in a token table, and the posted
 * message carries only the token, which handle takes back out and applies. runModal loops until
 * endDialog sets ended_, calling an optional test hand once the dialog is shown.
 */
#include "platform/ui/dialogs/Dialog.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include "platform/sync/Sync.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/dialogs/Menu.h"

namespace plat {

namespace {

constexpr const char* kDialogClass = "VeskDialog";

// Guards gDialogs, gPendingInput, gNextToken and gHand. Each use holds it only around map, counter
// or hand access, never while a message is sent or a hand runs.
std::mutex gLock;
std::unordered_map<Hwnd, Dialog*> gDialogs;
// Input the view posted, waiting for the dialog's loop: by token, so that only a number travels in the
// message.
std::unordered_map<uint64_t, std::pair<Hwnd, DialogInput>> gPendingInput;
// Starts at 1 and only grows, so 0 is never a valid token.
uint64_t gNextToken = 1;

// The message that carries a posted input: registered, so that no program's own message can mean it.
uint32_t inputMessage() {
    static const uint32_t message = registerWindowMessage("VeskDialogInput");
    return message;
}

// The message that gives a shown modal dialog to the test's hand.
uint32_t handMessage() {
    static const uint32_t message = registerWindowMessage("VeskModalDialogHand");
    return message;
}

ModalDialogHand gHand;  // guarded by gLock

// The class is registered once per process; a failure is remembered, and every later create fails
// too.
bool registerDialogClass(WndProc proc) {
    static std::once_flag once;
    static uint32_t error = 0;
    std::call_once(once, [&] { error = registerClass(kDialogClass, proc, 0); });
    return error == 0;
}

// Template flags are applied after construction through the ordinary setters; the control is not
// attached yet, so these calls reach no view.
std::unique_ptr<Control> makeControl(const ControlTemplate& t) {
    std::unique_ptr<Control> control;
    switch (t.kind) {
        case ControlKind::ListBox:
        case ControlKind::ComboBox:
            control = std::make_unique<ListBox>(t.kind, t.id, t.rect, ListBox::Options{t.multiple, t.sorted});
            break;
        case ControlKind::TreeView:
            control = std::make_unique<TreeView>(t.id, t.rect);
            break;
        case ControlKind::ListView:
            control = std::make_unique<ListView>(t.id, t.rect, t.sorted);
            break;
        default:
            control = std::make_unique<Control>(t.kind, t.id, t.text, t.rect);
            break;
    }
    if (t.disabled) control->enable(false);
    if (t.hidden) control->show(false);
    if (t.readOnly) control->setReadOnly(true);
    return control;
}

// Kinds that only display something never take the focus, and neither does a disabled or hidden
// control.
bool focusable(const Control& c) {
    return c.acceptsInput() && c.kind() != ControlKind::Static && c.kind() != ControlKind::GroupBox &&
           c.kind() != ControlKind::Icon && c.kind() != ControlKind::StatusBar &&
           c.kind() != ControlKind::Spin;
}

}  // namespace

Dialog::Dialog(const DialogTemplate& source, Hwnd owner, DialogProc proc)
    : owner_(owner), width_(source.width), height_(source.height), proc_(std::move(proc)) {
    for (const ControlTemplate& t : source.controls) controls_.push_back(makeControl(t));
}

std::unique_ptr<Dialog> Dialog::create(const DialogTemplate& source, Hwnd owner, DialogProc proc,
                                       LParam param) {
    if (!registerDialogClass(&Dialog::windowProc)) return nullptr;
    std::unique_ptr<Dialog> dialog(new Dialog(source, owner, std::move(proc)));
    // The Dialog pointer rides in the create parameter; windowProc's WM_CREATE branch enters it in
    // gDialogs under this window's handle.
    dialog->hwnd_ = createWindow(kDialogClass, source.caption, 0, 0, dialog.get());
    if (dialog->hwnd_ == 0) return nullptr;
    // Controls are attached only once the handle exists, so their notifications reach this window
    // from now on. The initial focus, the first focusable control in template order, is set before
    // WM_INITDIALOG so the procedure can move it.
    for (auto& control : dialog->controls_) control->attach(dialog->hwnd_);
    const auto first = std::find_if(dialog->controls_.begin(), dialog->controls_.end(),
                                    [](const auto& c) { return focusable(*c); });
    if (first != dialog->controls_.end()) dialog->focus_ = (*first)->id();
    sendMessage(dialog->hwnd_, WM_INITDIALOG, 0, param);
    return dialog;
}

Dialog::~Dialog() {
    if (hwnd_ != 0 && isWindow(hwnd_)) destroyWindow(hwnd_);
    std::lock_guard guard(gLock);
    gDialogs.erase(hwnd_);
    // Input still queued for this window is dropped too, so no table entry outlives the dialog.
    std::erase_if(gPendingInput, [&](const auto& entry) { return entry.second.first == hwnd_; });
}

Dialog* Dialog::fromHwnd(Hwnd hwnd) {
    std::lock_guard guard(gLock);
    const auto it = gDialogs.find(hwnd);
    return it == gDialogs.end() ? nullptr : it->second;
}

LResult Dialog::windowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    if (message == WM_CREATE) {
        auto* dialog = static_cast<Dialog*>(reinterpret_cast<const CreateStruct*>(lParam)->createParam);
        std::lock_guard guard(gLock);
        gDialogs[hwnd] = dialog;
        return 0;
    }
    if (message == WM_DESTROY) {
        std::lock_guard guard(gLock);
        gDialogs.erase(hwnd);
        return 0;
    }
    // Messages that arrive before WM_CREATE or after WM_DESTROY find no entry and go to
    // defWindowProc.
    Dialog* dialog = fromHwnd(hwnd);
    if (!dialog) return defWindowProc(hwnd, message, wParam, lParam);
    return dialog->handle(message, wParam, lParam);
}

LResult Dialog::handle(uint32_t message, WParam wParam, LParam lParam) {
    // The input is moved out under gLock and applied after the lock is released, because apply
    // sends messages whose handlers may call fromHwnd or postDialogInput and take the lock again.
    // A token already used or dropped returns 0, and the zero test keeps message number 0 from
    // ever matching.
    if (message == inputMessage() && message != 0) {
        DialogInput input;
        {
            std::lock_guard guard(gLock);
            const auto it = gPendingInput.find(static_cast<uint64_t>(lParam));
            if (it == gPendingInput.end()) return 0;
            input = std::move(it->second.second);
            gPendingInput.erase(it);
        }
        return apply(input) ? 1 : 0;
    }
    // The hand is copied under the lock and called without it. It runs only while this dialog is
    // inside runModal and has not ended.
    if (message == handMessage() && message != 0) {
        ModalDialogHand hand;
        {
            std::lock_guard guard(gLock);
            hand = gHand;
        }
        if (hand && modal_ && !ended_) hand(*this);
        return 0;
    }
    // A procedure that returns true has handled the message, and the defaults below are skipped.
    if (proc_ && proc_(*this, message, wParam, lParam)) return 1;
    switch (message) {
        case WM_COMMAND:
            // Only BN_CLICKED from IDOK or IDCANCEL ends the dialog, with that id as the result.
            if (commandCode(wParam) == BN_CLICKED && (commandId(wParam) == static_cast<uint32_t>(IDOK) ||
                                                      commandId(wParam) == static_cast<uint32_t>(IDCANCEL))) {
                endDialog(static_cast<int64_t>(commandId(wParam)));
            }
            return 0;
        case WM_CLOSE:
            // Closing becomes a Cancel click, so the procedure sees it as one and may handle it to
            // keep the dialog open.
            sendMessage(hwnd_, WM_COMMAND, makeCommand(IDCANCEL, BN_CLICKED), 0);
            return 0;
        default:
            return defWindowProc(hwnd_, message, wParam, lParam);
    }
}

// Linear search; the first control with the id wins, so a duplicate id hides later controls.
Control* Dialog::control(int32_t id) {
    const auto it =
        std::find_if(controls_.begin(), controls_.end(), [&](const auto& c) { return c->id() == id; });
    return it == controls_.end() ? nullptr : it->get();
}

// Null both when no control has the id and when that control is of another class.
ListBox* Dialog::listBox(int32_t id) {
    return dynamic_cast<ListBox*>(control(id));
}

TreeView* Dialog::treeView(int32_t id) {
    return dynamic_cast<TreeView*>(control(id));
}

ListView* Dialog::listView(int32_t id) {
    return dynamic_cast<ListView*>(control(id));
}

void Dialog::setFocus(int32_t id) {
    focus_ = id;
    viewWindowChanged(hwnd_);
}

// Only an owner that is itself a Dialog is disabled, and apply then ignores its input. Its earlier
// state is put back afterwards, so an owner that was already disabled stays disabled.
int64_t Dialog::runModal() {
    Dialog* ownerDialog = fromHwnd(owner_);
    const bool ownerWasEnabled = ownerDialog && ownerDialog->enabled_;
    if (ownerDialog) ownerDialog->enabled_ = false;
    ended_ = false;
    modal_ = true;
    showWindow(hwnd_, SW_SHOW);
    bool handSet = false;
    {
        std::lock_guard guard(gLock);
        handSet = static_cast<bool>(gHand);
    }
    // The hand message is posted, not sent, so the hand runs from inside the modal loop once the
    // window is shown.
    if (handSet) postMessage(hwnd_, handMessage(), 0, 0);
    const int64_t loop = runModalLoop([this] { return ended_; });
    modal_ = false;
    // The owner may have gone while we ran (its program destroyed it from a message we served).
    if (ownerDialog && fromHwnd(owner_) == ownerDialog) {
        ownerDialog->enabled_ = ownerWasEnabled;
        viewWindowChanged(owner_);
    }
    // If the loop returned without endDialog, the loop's own value is passed on.
    return ended_ ? result_ : loop;
}

void Dialog::endDialog(int64_t result) {
    ended_ = true;
    result_ = result;
    // The window is hidden, not destroyed.
    showWindow(hwnd_, SW_HIDE);
    // The loop looks at `ended_` when it wakes.
    postMessage(hwnd_, WM_NULL, 0, 0);
}

void Dialog::uncheckGroup(const Control& radio) {
    // The radio buttons next to each other in template order form one group.
    const auto at =
        std::find_if(controls_.begin(), controls_.end(), [&](const auto& c) { return c.get() == &radio; });
    // Walks back to the first radio button of the run, then forward to its end: with Static, R1,
    // R2, R3, Edit and R2 clicked, R1 and R3 are unchecked, and the Static and the Edit stop the
    // walk.
    auto first = at;
    while (first != controls_.begin() && (*(first - 1))->kind() == ControlKind::RadioButton) --first;
    for (auto it = first; it != controls_.end() && (*it)->kind() == ControlKind::RadioButton; ++it) {
        if (it->get() != &radio && (*it)->checked()) (*it)->setCheck(false);
    }
}

// The group is cleared before userClick checks this button, so the procedure sees one checked
// radio on BN_CLICKED. A disabled or hidden control neither takes the focus nor clicks.
bool Dialog::click(Control& control) {
    if (!control.acceptsInput()) return false;
    if (focusable(control)) focus_ = control.id();
    if (control.kind() == ControlKind::RadioButton) uncheckGroup(control);
    return control.userClick();
}

bool Dialog::spin(Control& spinner, int64_t step) {
    if (!spinner.acceptsInput()) return false;
    // Its edit field is the control just before it in template order.
    const auto at =
        std::find_if(controls_.begin(), controls_.end(), [&](const auto& c) { return c.get() == &spinner; });
    if (at == controls_.begin() || at == controls_.end() || (*(at - 1))->kind() != ControlKind::Edit)
        return false;
    Control& buddy = **(at - 1);
    int64_t value = spinner.rangeMin();
    const std::string& text = buddy.text();
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc()) value = spinner.rangeMin();
    // Text that does not parse counts as rangeMin, and trailing text after a number is ignored.
    // With range 0..100, text 98 and step 5 gives 100 after clamping; text abc and step 1 gives 1.
    // userReplace refuses a disabled, hidden or read-only field, and spin then returns false.
    value = std::clamp(value + step, spinner.rangeMin(), spinner.rangeMax());
    return buddy.userReplace(std::to_string(value));
}

// Accelerators see the key first and consume it when one matches; only then do the built-in keys
// apply.
bool Dialog::applyKey(uint32_t key, LParam flags) {
    if (!accelerators_.empty()) {
        Msg msg;
        msg.hwnd = hwnd_;
        msg.message = WM_KEYDOWN;
        msg.wParam = key;
        msg.lParam = flags;
        if (translateAccelerator(hwnd_, accelerators_, msg)) return true;
    }
    switch (key) {
        case VK_ESCAPE:
            sendMessage(hwnd_, WM_COMMAND, makeCommand(IDCANCEL, BN_CLICKED), 0);
            return true;
        case VK_RETURN: {
            // The focused push button, else the default button, else IDOK.
            Control* target = control(focus_);
            if (!target ||
                (target->kind() != ControlKind::Button && target->kind() != ControlKind::DefaultButton)) {
                const auto it = std::find_if(controls_.begin(), controls_.end(), [](const auto& c) {
                    return c->kind() == ControlKind::DefaultButton && c->acceptsInput();
                });
                target = it == controls_.end() ? nullptr : it->get();
            }
            // A disabled default button is passed over, and click refuses a disabled focused
            // button by returning false.
            if (target) return click(*target);
            sendMessage(hwnd_, WM_COMMAND, makeCommand(IDOK, BN_CLICKED), 0);
            return true;
        }
        case VK_UP:
        case VK_DOWN: {
            auto* list = listBox(focus_);
            return list && list->userMove(key == VK_UP ? -1 : 1);
        }
        case VK_TAB: {
            // The next control that takes the focus (Shift: the previous one).
            const int32_t n = static_cast<int32_t>(controls_.size());
            if (n == 0) return false;
            const auto at = std::find_if(controls_.begin(), controls_.end(),
                                         [&](const auto& c) { return c->id() == focus_; });
            int32_t i = at == controls_.end() ? -1 : static_cast<int32_t>(at - controls_.begin());
            const int32_t step = (flags & kKeyShift) != 0 ? -1 : 1;
            for (int32_t k = 0; k < n; ++k) {
                // Wraps in both directions: with 4 controls, Tab from index 3 gives 0 and
                // Shift+Tab from index 0 gives 3. Each control is tried at most once per press, so
                // a dialog with nothing focusable returns false.
                i = ((i + step) % n + n) % n;
                if (focusable(*controls_[static_cast<size_t>(i)])) {
                    setFocus(controls_[static_cast<size_t>(i)]->id());
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

bool Dialog::apply(const DialogInput& input) {
    // A dialog that owns a running modal dialog takes no input at all.
    if (!enabled_) return false;
    using Kind = DialogInput::Kind;
    if (input.kind == Kind::Key) return applyKey(input.key, input.flags);
    // Typing aimed at control 0 goes to the focused control.
    Control* target = control(input.kind == Kind::Type && input.control == 0 ? focus_ : input.control);
    if (!target) return false;
    switch (input.kind) {
        case Kind::Click:
            // On a spin control, index 1 steps by −1 and any other index by +1.
            if (target->kind() == ControlKind::Spin) return spin(*target, input.index == 1 ? -1 : 1);
            if (auto* list = dynamic_cast<ListBox*>(target)) return list->userSelect(input.index);
            if (auto* view = dynamic_cast<ListView*>(target))
                return view->userClickRow(input.index, input.extend);
            return click(*target);
        case Kind::DoubleClick:
            if (auto* list = dynamic_cast<ListBox*>(target)) return list->userDoubleClick(input.index);
            return false;
        case Kind::Select:
            if (auto* list = dynamic_cast<ListBox*>(target)) return list->userSelect(input.index);
            if (auto* tree = dynamic_cast<TreeView*>(target)) return tree->userSelect(input.item);
            return false;
        case Kind::Toggle:
            if (auto* tree = dynamic_cast<TreeView*>(target)) return tree->userToggle(input.item);
            return false;
        case Kind::Type:
            return target->userType(input.text);
        case Kind::Focus:
            if (!focusable(*target)) return false;
            setFocus(target->id());
            return true;
        case Kind::Key:
            break;
    }
    return false;
}

// Returns the previous hand, so a caller can put it back afterwards.
ModalDialogHand setModalDialogHand(ModalDialogHand hand) {
    std::lock_guard guard(gLock);
    std::swap(gHand, hand);
    return hand;
}

// True when a hand is installed, or when a view is attached and this is the view's thread.
bool modalDialogCanBeAnswered() {
    {
        std::lock_guard guard(gLock);
        if (gHand) return true;
    }
    return attachedView() != nullptr && viewThreadId() == currentThreadId();
}

// Fails at once for a handle that is not a live Dialog. If posting fails, the token is removed
// again, so no input waits for a message that never arrives.
bool postDialogInput(Hwnd hwnd, DialogInput input) {
    if (!Dialog::fromHwnd(hwnd)) return false;
    uint64_t token = 0;
    {
        std::lock_guard guard(gLock);
        token = gNextToken++;
        gPendingInput.emplace(token, std::pair{hwnd, std::move(input)});
    }
    if (postMessage(hwnd, inputMessage(), 0, static_cast<LParam>(token))) return true;
    std::lock_guard guard(gLock);
    gPendingInput.erase(token);
    return false;
}

}  // namespace plat
