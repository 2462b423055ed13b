// A window class of this process: its name, window procedure, the extra bytes of its windows and
// whether they take messages from other users.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/Ui.h"

namespace plat::ui {

struct WindowClass {
    std::string name;  // as registered
    WndProc proc = nullptr;
    uint32_t extraBytes = 0;
    bool servesOtherUsers = false;  // kServesOtherUsers
};

}  // namespace plat::ui
