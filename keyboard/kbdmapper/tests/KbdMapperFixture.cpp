/*
 * Each kbdmapper test gets a scratch install root with dll and bin folders, message boxes recorded
 * (and answered OK) instead of shown, a simulated key source and one modal-dialog hook. The hook
 * runs the hand whose caption prefix matches and then closes anything left open. pumpUntil and
 * lines read back what the dialogs did, and TearDown clears the hook, the box backend and the
 * install root.
 */
#include "keyboard/kbdmapper/tests/KbdMapperFixture.h"

#include <thread>

#include "platform/base/InstallRoot.h"
#include "platform/ui/Ui.h"
#include "platform/ui/keyboard/KeyboardHook.h"

namespace kbdmappertest {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // done() is checked before the deadline, so a condition already true returns true even with a
    // zero limit; the sleep is skipped once settling has made it true.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        plat::UiDriver::settle();
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> lines(plat::Dialog& dialog, int32_t listId) {
    std::vector<std::string> out;
    plat::ListBox* list = dialog.listBox(listId);
    // A missing list box gives an empty vector rather than a crash.
    for (int32_t i = 0; list != nullptr && i < list->count(); ++i) out.push_back(list->text(i));
    return out;
}

void KbdMapperFixture::SetUp() {
    ASSERT_FALSE(scratch_.path().empty());
    std::filesystem::create_directories(scratch_.path() / "dll");
    std::filesystem::create_directories(scratch_.path() / "bin");
    plat::setInstallRoot(scratch_.path());
    // The lambda holds its own shared_ptr to the vector, so the vector lives as long as the
    // backend does.
    auto boxes = boxes_;
    plat::setMessageBoxBackend([boxes](plat::Hwnd, std::string_view text, std::string_view, uint32_t) {
        boxes->emplace_back(text);
        return plat::IDOK;
    });
    auto keyboard = std::make_unique<plat::SimulatedKeySource>();
    keyboard_ = keyboard.get();
    plat::setKeySource(std::move(keyboard));
    plat::setModalDialogHand([this](plat::Dialog& dialog) {
        const std::string caption = dialog.caption();
        // hands_ is ordered by prefix, so when two prefixes both start the caption, the lexically
        // first one runs; rfind at 0 is a starts-with test.
        for (auto& [prefix, hand] : hands_) {
            if (caption.rfind(prefix, 0) != 0) continue;
            plat::UiDriver driver(dialog);
            hand(dialog, driver);
            break;
        }
        // Whatever the hand left open ends here, so that a failed test never waits for nobody.
        if (!dialog.ended()) {
            ADD_FAILURE() << "the dialog \"" << caption << "\" was left open";
            dialog.endDialog(plat::IDCANCEL);
        }
    });
}

void KbdMapperFixture::TearDown() {
    plat::setModalDialogHand({});
    plat::setMessageBoxBackend({});
    plat::setInstallRoot({});
}

std::filesystem::path KbdMapperFixture::root() {
    return plat::installRoot();
}

std::vector<std::string> KbdMapperFixture::takeBoxes() {
    std::vector<std::string> out;
    // Swapping empties the shared vector, so the next call sees only later boxes.
    out.swap(*boxes_);
    return out;
}

void KbdMapperFixture::strike(uint8_t scanCode, uint8_t virtualKey) {
    keyboard_->press({virtualKey, scanCode, false, false, 1});
    keyboard_->press({virtualKey, scanCode, false, true, 1});
}

}  // namespace kbdmappertest
