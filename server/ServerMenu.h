// The server window's menu (resource 300) and accelerators (resource 200) as the window layer's models.
#pragma once

#include <memory>
#include <span>

#include "platform/ui/dialogs/Menu.h"

std::shared_ptr<plat::Menu> MakeServerMenu();
std::span<const plat::Accelerator> ServerAccelerators();
