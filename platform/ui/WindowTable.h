// The windows and window classes of this process. A window's own state lives here; the machine-wide
// directory (WindowDirectory) only knows its handle, owner, class name and title.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowClass.h"

namespace plat::ui {

inline constexpr uint32_t kMaxWindowExtraBytes = 1024;

class WindowTable {
  public:
    static WindowTable& get();

    uint32_t registerClass(std::string_view name, WndProc proc, uint32_t extraBytes, uint32_t flags = 0);
    uint32_t unregisterClass(std::string_view name);
    std::shared_ptr<const WindowClass> findClass(std::string_view name);

    void insert(std::shared_ptr<Window> window);
    void remove(Hwnd hwnd);
    std::shared_ptr<Window> find(Hwnd hwnd);
    // Windows of one thread, and the child windows of one window.
    std::vector<std::shared_ptr<Window>> ownedBy(uint32_t threadId);
    std::vector<std::shared_ptr<Window>> childrenOf(Hwnd parent);

  private:
    std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const WindowClass>> classes_;  // by lower-case name
    std::unordered_map<Hwnd, std::shared_ptr<Window>> windows_;
};

}  // namespace plat::ui
