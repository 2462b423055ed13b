// One more name of a simulated POS keyboard's drivers (the code-update driver, the older platform's
// VxD): a backend of the device namespace whose files are the keyboard's own, told which name they
// were opened under.
#pragma once

#include <memory>

#include "platform/device/DeviceBackend.h"
#include "sim/keyboard/PosKeyboard.h"

namespace sim {

class PosKeyboardName : public plat::DeviceBackend {
  public:
    PosKeyboardName(std::shared_ptr<PosKeyboard> keyboard, PosKeyboard::Name name)
        : keyboard_(std::move(keyboard)), name_(name) {}

    uint32_t open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) override {
        return keyboard_->openAs(name_, file);
    }

  private:
    std::shared_ptr<PosKeyboard> keyboard_;
    PosKeyboard::Name name_;
};

}  // namespace sim
