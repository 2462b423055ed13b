/*
 * Keeps a menu bar and a system menu for each window in one map under one lock. A chosen item
 * becomes a posted WM_COMMAND or WM_SYSCOMMAND. A key that matches an accelerator table becomes a
 * sent WM_COMMAND.
 */
#include "platform/ui/dialogs/Menu.h"

#include <mutex>
#include <unordered_map>

#include "platform/ui/ViewBackend.h"

namespace plat {

namespace {

struct Menus {
    std::shared_ptr<Menu> bar;
    std::shared_ptr<Menu> system;
};

std::mutex gLock;
std::unordered_map<Hwnd, Menus> gMenus;

}  // namespace

MenuItem* Menu::find(uint32_t id) {
    for (MenuPopup& popup : popups) {
        for (MenuItem& item : popup.items) {
            // Separators are skipped; the first item with the id, in any popup, wins.
            if (item.id == id && !item.separator()) return &item;
        }
    }
    return nullptr;
}

bool setMenu(Hwnd hwnd, std::shared_ptr<Menu> menu) {
    if (!isWindow(hwnd)) return false;
    {
        std::lock_guard guard(gLock);
        gMenus[hwnd].bar = std::move(menu);
    }
    // The view is told of the change after the lock is released.
    viewWindowChanged(hwnd);
    return true;
}

std::shared_ptr<Menu> getMenu(Hwnd hwnd) {
    std::lock_guard guard(gLock);
    const auto it = gMenus.find(hwnd);
    return it == gMenus.end() ? nullptr : it->second.bar;
}

std::shared_ptr<Menu> getSystemMenu(Hwnd hwnd) {
    std::lock_guard guard(gLock);
    auto& system = gMenus[hwnd].system;
    // Made on first request with one empty popup, so the caller can add items to popups[0].
    if (!system) {
        system = std::make_shared<Menu>();
        system->popups.push_back(MenuPopup{});
    }
    return system;
}

bool chooseMenuItem(Hwnd hwnd, uint32_t id) {
    std::shared_ptr<Menu> bar;
    std::shared_ptr<Menu> system;
    {
        std::lock_guard guard(gLock);
        const auto it = gMenus.find(hwnd);
        if (it == gMenus.end()) return false;
        // The menus are copied out so that the lookup and the post run without the lock held.
        bar = it->second.bar;
        system = it->second.system;
    }
    if (bar) {
        if (const MenuItem* item = bar->find(id)) {
            // The bar is searched first; an id found there but disabled answers false without
            // trying the system menu.
            return item->enabled && postMessage(hwnd, WM_COMMAND, makeCommand(id, kMenuCode), 0);
        }
    }
    if (system) {
        if (const MenuItem* item = system->find(id)) {
            return item->enabled && postMessage(hwnd, WM_SYSCOMMAND, id, 0);
        }
    }
    return false;
}

bool translateAccelerator(Hwnd hwnd, std::span<const Accelerator> table, const Msg& msg) {
    if (msg.message != WM_KEYDOWN) return false;
    const bool shift = (msg.lParam & kKeyShift) != 0;
    const bool control = (msg.lParam & kKeyControl) != 0;
    const bool alt = (msg.lParam & kKeyAlt) != 0;
    for (const Accelerator& a : table) {
        // Shift, Ctrl and Alt must match exactly, so Ctrl+Shift+F5 does not fire an accelerator
        // for Ctrl+F5; the first matching entry wins.
        if (a.key != msg.wParam || ((a.flags & FSHIFT) != 0) != shift ||
            ((a.flags & FCONTROL) != 0) != control || ((a.flags & FALT) != 0) != alt) {
            continue;
        }
        sendMessage(hwnd, WM_COMMAND, makeCommand(a.command, kAcceleratorCode), 0);
        return true;
    }
    return false;
}

}  // namespace plat
