/*
 * Shows one top-level window of the window layer as an FLTK double-buffered window. The
 * constructor builds a hidden menu bar, plus two scroll bars for a plain window, and refresh fills
 * the title and menu from the models. draw paints a dialog through DialogPainter. For any other
 * window, draw clears the client area, sends WM_PAINT inside a PaintScope so the procedure's
 * drawText lands at the client origin, and then draws the caret and bars from the shared Surface.
 * handle turns a dialog's events into posted DialogInput and other windows' events into posted
 * messages; size changes post WM_SIZE.
 */
#include "platform/ui/view/TopWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/fl_draw.H>

#include <string>
#include <vector>

#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/dialogs/Menu.h"
#include "platform/ui/view/DialogPainter.h"
#include "platform/ui/view/X11View.h"

namespace plat::view {

namespace {

constexpr uint16_t kThumbPosition = 4;  // SB_THUMBPOSITION
// Line codes for a wheel's WM_VSCROLL.
constexpr uint16_t kLineUp = 0;
constexpr uint16_t kLineDown = 1;

// The virtual key of an FLTK key (0: none the system's procedures look at).
uint32_t virtualKey(int key) {
    // Letters map to their upper-case code, so 'a' gives 'A'; digits and space keep their own
    // code.
    if (key >= 'a' && key <= 'z') return static_cast<uint32_t>(key - 'a' + 'A');
    if ((key >= '0' && key <= '9') || key == ' ') return static_cast<uint32_t>(key);
    // F1 to F12 map to consecutive codes from 0x70, so F3 gives 0x72.
    if (key >= FL_F + 1 && key <= FL_F + 12) return static_cast<uint32_t>(0x70 + key - (FL_F + 1));
    switch (key) {
        case FL_Escape:
            return VK_ESCAPE;
        case FL_Enter:
        case FL_KP_Enter:
            return VK_RETURN;
        case FL_Tab:
            return VK_TAB;
        case FL_Page_Up:
            return VK_PRIOR;
        case FL_Page_Down:
            return VK_NEXT;
        case FL_Up:
            return VK_UP;
        case FL_Down:
            return VK_DOWN;
        case FL_BackSpace:
            return 0x08;
        default:
            return 0;
    }
}

// The Shift, Control and Alt state of the current FLTK event, as the flag bits a key message
// carries.
LParam modifiers() {
    const int state = Fl::event_state();
    return ((state & FL_SHIFT) ? kKeyShift : 0) | ((state & FL_CTRL) ? kKeyControl : 0) |
           ((state & FL_ALT) ? kKeyAlt : 0);
}

}  // namespace

TopWindow::TopWindow(Hwnd hwnd, bool dialog, int width, int height)
    : Fl_Double_Window(width, height), hwnd_(hwnd), dialog_(dialog) {
    // The close box posts WM_CLOSE instead of FLTK's default hide, so the window's procedure
    // decides.
    callback(&TopWindow::onClose, this);
    // Widgets made between begin and end become children of this window and are deleted with it.
    begin();
    // A dialog that serves as a main window may have a menu too.
    menuBar_ = new Fl_Menu_Bar(0, 0, width, kMenuHeight);
    // Stays hidden until refresh finds a menu in the model.
    menuBar_->hide();
    if (!dialog_) {
        // These sizes are provisional; layoutChildren, run from refresh and resize, places the
        // bars.
        vertical_ = new Fl_Scrollbar(0, 0, kBarWidth, 10);
        vertical_->type(FL_VERTICAL);
        vertical_->callback(&TopWindow::onScroll, this);
        horizontal_ = new Fl_Scrollbar(0, 0, 10, kBarWidth);
        horizontal_->type(FL_HORIZONTAL);
        horizontal_->callback(&TopWindow::onScroll, this);
    }
    end();
    resizable(this);
    // Takes the title and menu from the models before the first show.
    refresh();
}

TopWindow::~TopWindow() {
    hide();
}

int TopWindow::clientTop() const {
    // The menu bar adds 25 pixels only while it is shown; without it the client starts at 0.
    return menuBar_ && menuBar_->visible() ? kMenuHeight : 0;
}

void TopWindow::clientSize(int& width, int& height) const {
    // Dialogs have no scroll bars. A plain window 656 x 496 with a menu has a client area of 640 x
    // 455.
    width = w() - (dialog_ ? 0 : kBarWidth);
    height = h() - clientTop() - (dialog_ ? 0 : kBarWidth);
}

void TopWindow::layoutChildren() {
    const int top = clientTop();
    // The bars sit at the right and bottom edges, leaving the bottom-right square that draw fills.
    menuBar_->resize(0, 0, w(), kMenuHeight);
    if (dialog_) return;
    vertical_->resize(w() - kBarWidth, top, kBarWidth, h() - top - kBarWidth);
    horizontal_->resize(0, h() - kBarWidth, w() - kBarWidth, kBarWidth);
}

void TopWindow::refresh() {
    // copy_label keeps its own copy, since the returned string is a temporary.
    copy_label(getWindowText(hwnd_).c_str());
    // The menu bar is made again from the model: the items carry their command ids.
    const std::shared_ptr<Menu> menu = getMenu(hwnd_);
    const bool hadMenu = menuBar_->visible();
    // Clearing and re-adding keeps the items in step with the model, whatever changed in it.
    menuBar_->clear();
    if (menu) {
        for (const MenuPopup& popup : menu->popups) {
            std::string title = popup.title;
            for (const MenuItem& item : popup.items) {
                // FLTK reads a slash in the path as a submenu, so "File/Open" puts Open under
                // File.
                const std::string path = title + "/" + item.text;
                if (item.separator()) {
                    // A separator is a divider under the item before it.
                    const int last = menuBar_->size() - 2;
                    if (last >= 0) menuBar_->mode(last, menuBar_->mode(last) | FL_MENU_DIVIDER);
                    continue;
                }
                // The command id rides in the callback's user data, cast through uintptr_t; onMenu
                // casts it back.
                const int index = menuBar_->add(path.c_str(), 0, &TopWindow::onMenu,
                                                reinterpret_cast<void*>(static_cast<uintptr_t>(item.id)));
                if (!item.enabled) menuBar_->mode(index, menuBar_->mode(index) | FL_MENU_INACTIVE);
                if (item.checked)
                    menuBar_->mode(index, menuBar_->mode(index) | FL_MENU_TOGGLE | FL_MENU_VALUE);
            }
        }
        menuBar_->show();
    } else {
        menuBar_->hide();
    }
    // Showing or hiding the bar changes the client height, so a plain window's procedure is told
    // its new size.
    if (hadMenu != menuBar_->visible() && !dialog_) postSize();
    layoutChildren();
    redraw();
}

void TopWindow::draw() {
    // A dialog is drawn entirely from its model, with the menu bar over its top clientTop pixels.
    if (Dialog* dialog = dialog_ ? Dialog::fromHwnd(hwnd_) : nullptr) {
        DialogPainter::draw(*dialog, w(), h(), clientTop());
        if (menuBar_->visible()) draw_child(*menuBar_);
        return;
    }
    int cw = 0, ch = 0;
    clientSize(cw, ch);
    const int top = clientTop();
    // The client area is cleared white before WM_PAINT, so the procedure only has to draw its
    // text.
    fl_color(FL_WHITE);
    fl_rectf(0, top, cw, ch);
    {
        // The clip keeps the procedure's text off the menu and bars. The PaintScope lets drawText
        // work only during this send, offset by the client top.
        fl_push_clip(0, top, cw, ch);
        X11View::PaintScope painting(hwnd_, 0, top);
        sendMessage(hwnd_, WM_PAINT, 0, 0);
        const X11View::Surface s = X11View::surface(hwnd_);
        // The caret is drawn as a bar a quarter of its set width, at least 2 pixels: a width of 8
        // draws 2, and 16 draws 4.
        if (s.caret) {
            fl_color(FL_BLACK);
            fl_rectf(s.caretX, top + s.caretY, std::max(2, s.caretWidth / 4), s.caretHeight);
        }
        fl_pop_clip();
    }
    fl_color(FL_BACKGROUND_COLOR);
    fl_rectf(cw, h() - kBarWidth, kBarWidth, kBarWidth);
    // The bars show what the window's procedure last set.
    const X11View::Surface s = X11View::surface(hwnd_);
    // With ch as the visible size and vMax + ch as the total, positions run 0 to vMax. With vMax
    // 480 and ch 480, the knob fills half the track.
    vertical_->value(s.vPos, ch, 0, s.vMax + ch);
    vertical_->linesize(16);
    horizontal_->value(s.hPos, cw, 0, s.hMax + cw);
    draw_children();
}

void TopWindow::resize(int x, int y, int w, int h) {
    // Compared before the base resize updates w() and h(), so a move alone posts no WM_SIZE.
    const bool changed = w != this->w() || h != this->h();
    Fl_Double_Window::resize(x, y, w, h);
    layoutChildren();
    if (changed) postSize();
}

void TopWindow::postSize() {
    int cw = 0, ch = 0;
    clientSize(cw, ch);
    // Height goes in the high 16 bits and width in the low: 640 x 455 gives (455 << 16) | 640.
    postMessage(hwnd_, WM_SIZE, 0,
                static_cast<LParam>((static_cast<uint32_t>(ch & 0xFFFF) << 16) | (cw & 0xFFFF)));
}

int TopWindow::handle(int event) {
    if (dialog_) return dialogEvent(event);
    switch (event) {
        case FL_FOCUS:
            postMessage(hwnd_, WM_SETFOCUS, 0, 0);
            return 1;
        case FL_UNFOCUS:
            postMessage(hwnd_, WM_KILLFOCUS, 0, 0);
            return 1;
        case FL_KEYBOARD:
            if (Fl::event_state(FL_ALT)) break;  // the menu bar's mnemonics
            return plainKey();
        case FL_MOUSEWHEEL:
            // Any positive dy scrolls one line down and anything else one line up; the amount is
            // not used.
            postMessage(hwnd_, WM_VSCROLL, Fl::event_dy() > 0 ? kLineDown : kLineUp, 0);
            return 1;
        default:
            break;
    }
    return Fl_Double_Window::handle(event);
}

int TopWindow::plainKey() {
    const uint32_t key = virtualKey(Fl::event_key());
    // A key with a virtual code posts WM_KEYDOWN first, then each byte of the typed text posts
    // WM_CHAR: 'a' gives WM_KEYDOWN 'A', then WM_CHAR 'a'.
    if (key != 0) postMessage(hwnd_, WM_KEYDOWN, key, modifiers());
    for (const char* c = Fl::event_text(); c && *c; ++c) {
        postMessage(hwnd_, WM_CHAR, static_cast<uint8_t>(*c), 0);
    }
    // Returns 0 when nothing was posted, so FLTK may offer the key elsewhere.
    return key != 0 || (Fl::event_text() && *Fl::event_text()) ? 1 : 0;
}

int TopWindow::dialogEvent(int event) {
    Dialog* dialog = Dialog::fromHwnd(hwnd_);
    if (!dialog) return Fl_Double_Window::handle(event);
    using Kind = DialogInput::Kind;
    DialogInput input;
    switch (event) {
        case FL_FOCUS:
        case FL_UNFOCUS:
            // For a dialog, focus changes are taken but post nothing.
            return 1;
        case FL_PUSH: {
            // Clicks above clientTop belong to the menu bar.
            if (Fl::event_y() < clientTop()) return Fl_Double_Window::handle(event);  // the menu bar
            const DialogPainter::Hit hit =
                DialogPainter::hitTest(*dialog, Fl::event_x(), Fl::event_y() - clientTop());
            if (!hit.control) return 1;
            input.control = hit.control->id();
            input.index = hit.index;
            input.item = hit.item;
            switch (hit.control->kind()) {
                case ControlKind::ComboBox: {
                    // The drop-down list, for as long as it is open: its lines are the model's.
                    const auto* list = static_cast<const ListBox*>(hit.control);
                    std::vector<std::string> texts;
                    for (int32_t line = 0; line < list->count(); ++line) texts.push_back(list->text(line));
                    // The items only point into texts, which outlives the popup; the extra zeroed
                    // item ends the menu.
                    std::vector<Fl_Menu_Item> items(texts.size() + 1);
                    for (size_t line = 0; line < texts.size(); ++line) items[line].text = texts[line].c_str();
                    int x = 0, y = 0, w = 0, h = 0;
                    DialogPainter::place(*hit.control, x, y, w, h);
                    // popup runs until a choice or a dismissal, opening just below the control.
                    const Fl_Menu_Item* chosen = items[0].popup(x, clientTop() + y + h);
                    if (!chosen) return 1;
                    input.kind = Kind::Select;
                    // The chosen line is its offset in the items array, so the third line gives 2.
                    input.index = static_cast<int32_t>(chosen - items.data());
                    break;
                }
                case ControlKind::Edit:
                    input.kind = Kind::Focus;
                    break;
                case ControlKind::TreeView:
                    // A click on the expand box, or a double click (event_clicks nonzero), toggles
                    // the node; a single click elsewhere selects it.
                    input.kind = hit.toggleBox || Fl::event_clicks() ? Kind::Toggle : Kind::Select;
                    break;
                case ControlKind::ListBox:
                    input.kind = Fl::event_clicks() ? Kind::DoubleClick : Kind::Click;
                    break;
                case ControlKind::ListView:
                    input.kind = Kind::Click;
                    input.extend = Fl::event_state(FL_CTRL) != 0;
                    break;
                default:
                    input.kind = Kind::Click;
                    break;
            }
            postDialogInput(hwnd_, std::move(input));
            return 1;
        }
        case FL_KEYBOARD: {
            if (Fl::event_state(FL_ALT) && menuBar_->visible()) return Fl_Double_Window::handle(event);
            const int key = Fl::event_key();
            const uint32_t vk = virtualKey(key);
            const bool functionKey = vk >= 0x70 && vk <= 0x7B;  // a main window's accelerators
            // Navigation and function keys go as Key input with modifiers. Backspace types "\b",
            // and any other key with text types that text. A key with neither returns 0 to FLTK.
            if (vk == VK_ESCAPE || vk == VK_RETURN || vk == VK_TAB || vk == VK_UP || vk == VK_DOWN ||
                functionKey) {
                input.kind = Kind::Key;
                input.key = vk;
                input.flags = modifiers();
            } else if (vk == 0x08) {
                input.kind = Kind::Type;
                input.text = "\b";
            } else if (Fl::event_length() > 0) {
                input.kind = Kind::Type;
                input.text = Fl::event_text();
            } else {
                return 0;
            }
            postDialogInput(hwnd_, std::move(input));
            return 1;
        }
        default:
            return Fl_Double_Window::handle(event);
    }
}

void TopWindow::onMenu(Fl_Widget* widget, void* data) {
    // The callback receives the menu bar, whose window() is this TopWindow.
    auto* self = static_cast<TopWindow*>(widget->window());
    chooseMenuItem(self->hwnd_, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
}

void TopWindow::onScroll(Fl_Widget* widget, void* data) {
    auto* self = static_cast<TopWindow*>(data);
    auto* bar = static_cast<Fl_Scrollbar*>(widget);
    // The bar's value goes in the high word and SB_THUMBPOSITION in the low, so value 30 gives (30
    // << 16) | 4.
    const auto wParam =
        static_cast<WParam>(static_cast<uint32_t>(bar->value() & 0xFFFF) << 16 | kThumbPosition);
    postMessage(self->hwnd_, bar == self->vertical_ ? WM_VSCROLL : WM_HSCROLL, wParam, 0);
}

void TopWindow::onClose(Fl_Widget*, void* data) {
    postMessage(static_cast<TopWindow*>(data)->hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace plat::view
