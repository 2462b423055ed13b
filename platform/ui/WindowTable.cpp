/*
 * Holds this process's window classes and windows in two maps behind one mutex, which each method
 * holds for its whole body. Classes are keyed by their lower-cased name, so lookups ignore ASCII
 * case. They are handed out as shared pointers, which keeps a class object alive for windows and
 * callers after unregisterClass drops it from the map. Window lists are copied out under the lock,
 * so callers walk them after it is released.
 */
#include "platform/ui/WindowTable.h"

#include "platform/base/WinError.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace plat::ui {

namespace {

std::string lowerCase(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

WindowTable& WindowTable::get() {
    static WindowTable* table = new WindowTable;  // never destroyed: threads may end after static destructors
    return *table;
}

uint32_t WindowTable::registerClass(std::string_view name, WndProc proc, uint32_t extraBytes,
                                    uint32_t flags) {
    // Rejects an empty name, one over 127 bytes or with an embedded zero byte, a null procedure,
    // more than 1024 extra bytes, and any flag bit other than kServesOtherUsers.
    if (name.empty() || name.size() > kMaxClassName || name.find('\0') != std::string_view::npos || !proc ||
        extraBytes > kMaxWindowExtraBytes || (flags & ~kServesOtherUsers) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    auto cls = std::make_shared<WindowClass>(
        WindowClass{std::string(name), proc, extraBytes, (flags & kServesOtherUsers) != 0});
    std::lock_guard guard(lock_);
    // The class is built before the lock is taken; if the lower-cased name already exists, emplace
    // keeps the old entry and drops the new object, so registering "Edit" after "EDIT" gives
    // ERROR_CLASS_ALREADY_EXISTS.
    return classes_.emplace(lowerCase(name), std::move(cls)).second ? 0 : ERROR_CLASS_ALREADY_EXISTS;
}

uint32_t WindowTable::unregisterClass(std::string_view name) {
    std::lock_guard guard(lock_);
    auto it = classes_.find(lowerCase(name));
    if (it == classes_.end()) return ERROR_CLASS_DOES_NOT_EXIST;
    // A class still used by any window of this process cannot be removed; class objects are
    // compared, not names.
    for (const auto& [hwnd, window] : windows_) {
        if (window->cls == it->second) return ERROR_CLASS_HAS_WINDOWS;
    }
    classes_.erase(it);
    return 0;
}

std::shared_ptr<const WindowClass> WindowTable::findClass(std::string_view name) {
    std::lock_guard guard(lock_);
    auto it = classes_.find(lowerCase(name));
    return it == classes_.end() ? nullptr : it->second;
}

void WindowTable::insert(std::shared_ptr<Window> window) {
    std::lock_guard guard(lock_);
    // An existing entry for the same handle is replaced.
    windows_[window->hwnd] = std::move(window);
}

void WindowTable::remove(Hwnd hwnd) {
    std::lock_guard guard(lock_);
    windows_.erase(hwnd);
}

std::shared_ptr<Window> WindowTable::find(Hwnd hwnd) {
    std::lock_guard guard(lock_);
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> WindowTable::ownedBy(uint32_t threadId) {
    std::vector<std::shared_ptr<Window>> out;
    std::lock_guard guard(lock_);
    for (const auto& [hwnd, window] : windows_) {
        if (window->ownerTid == threadId) out.push_back(window);
    }
    return out;
}

std::vector<std::shared_ptr<Window>> WindowTable::childrenOf(Hwnd parent) {
    std::vector<std::shared_ptr<Window>> out;
    std::lock_guard guard(lock_);
    for (const auto& [hwnd, window] : windows_) {
        if (window->parent == parent) out.push_back(window);
    }
    return out;
}

}  // namespace plat::ui
