// A window class of this process: its name, window procedure and the extra bytes of its windows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/Ui.h"

namespace plat::ui {

struct WindowClass {
    std::string name;  // as registered
    WndProc proc = nullptr;
    uint32_t extraBytes = 0;
};

}  // namespace plat::ui
