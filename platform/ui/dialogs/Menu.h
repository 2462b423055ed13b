// Menus and accelerators as models. A window's menu is a row of pop-ups, each a list of items (text with
// "&" before the mnemonic, a command id, or a separator). A person choosing an item, or a test driver in
// their place, posts the window WM_COMMAND with the id and code 0 (kMenuCode); an item of the window's
// system menu posts WM_SYSCOMMAND with the id instead. An accelerator table turns a key (WM_KEYDOWN with
// the modifier bits below in lParam) into WM_COMMAND with code 1 (kAcceleratorCode), sent before the
// key is dispatched, as the loop of a window with accelerators does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace plat {

struct MenuItem {
    std::string text;  // empty with id 0: a separator
    uint32_t id = 0;
    bool enabled = true;
    bool checked = false;
    bool separator() const { return id == 0 && text.empty(); }
};

struct MenuPopup {
    std::string title;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<MenuPopup> popups;
    // The item with `id` (the first of several), or null.
    MenuItem* find(uint32_t id);
};

// The window's menu (null: none); setting one tells the view.
bool setMenu(Hwnd hwnd, std::shared_ptr<Menu> menu);
std::shared_ptr<Menu> getMenu(Hwnd hwnd);
// The window's system menu, made (empty) on first use, for a program to append its own items to.
std::shared_ptr<Menu> getSystemMenu(Hwnd hwnd);
// A person chose item `id` of the window's menu (or its system menu): WM_COMMAND (or WM_SYSCOMMAND) is
// posted. false when the window has no such item or it is disabled.
bool chooseMenuItem(Hwnd hwnd, uint32_t id);

// Modifier bits of WM_KEYDOWN's lParam as the view and the test driver make it (bit 29 as on the home
// platform; 25 and 26 are this layer's own, unused there).
inline constexpr LParam kKeyShift = 1 << 25;
inline constexpr LParam kKeyControl = 1 << 26;
inline constexpr LParam kKeyAlt = 1 << 29;

struct Accelerator {
    uint8_t flags = FVIRTKEY;  // FVIRTKEY with FSHIFT, FCONTROL, FALT as the modifiers that must be down
    uint16_t key = 0;          // the virtual key
    uint16_t command = 0;
};

// When `msg` is a WM_KEYDOWN matching an accelerator: sends `hwnd` WM_COMMAND(command, 1) and answers
// true (the loop then does not dispatch the key).
bool translateAccelerator(Hwnd hwnd, std::span<const Accelerator> table, const Msg& msg);

}  // namespace plat
