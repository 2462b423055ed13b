// What kbdmapper's tests share: a scratch install root (with its dll directory) the program saves its
// map in, message boxes recorded instead of shown, a simulated keyboard for the hook, a hand that plays
// the person at each modal dialog by its caption, and a loop that waits for what another thread posted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/tests/ScratchDir.h"
#include "platform/testsupport/UiDriver.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/keyboard/SimulatedKeySource.h"

namespace kbdmappertest {

// Dispatches the calling thread's messages until `done` holds or `limit` passes; answers done().
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The lines of a list box.
std::vector<std::string> lines(plat::Dialog& dialog, int32_t listId);

class KbdMapperFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The person at the dialog whose caption starts with `caption` (the key map's caption starts with two
    // blanks and the keyboard's name).
    void at(const std::string& caption, std::function<void(plat::Dialog&, plat::UiDriver&)> hand) {
        hands_[caption] = std::move(hand);
    }
    // The message boxes shown since the last call, oldest first.
    std::vector<std::string> takeBoxes();
    // A key pressed and let go on the simulated system keyboard.
    void strike(uint8_t scanCode, uint8_t virtualKey = 0x41);

    // The install root (the scratch one unless a test chose another) and the map file in it.
    static std::filesystem::path root();
    static std::filesystem::path mapPath() { return root() / "dll" / "KBDKMAP.DAT"; }

    plat::SimulatedKeySource* keyboard_ = nullptr;

  private:
    ScratchDir scratch_;
    std::map<std::string, std::function<void(plat::Dialog&, plat::UiDriver&)>> hands_;
    std::shared_ptr<std::vector<std::string>> boxes_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace kbdmappertest
