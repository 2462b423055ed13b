// A message box as a dialog: its text above a row of the buttons its type names, the first the default.
#include <algorithm>
#include <array>

#include "platform/ui/dialogs/Dialog.h"

namespace plat {

namespace {

struct ButtonSet {
    std::array<int32_t, 3> ids;
    size_t count;
};

ButtonSet buttonsOf(uint32_t type) {
    switch (type & 0x0F) {
        case MB_OKCANCEL:
            return {{IDOK, IDCANCEL, 0}, 2};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, IDRETRY, IDIGNORE}, 3};
        case MB_YESNOCANCEL:
            return {{IDYES, IDNO, IDCANCEL}, 3};
        case MB_YESNO:
            return {{IDYES, IDNO, 0}, 2};
        case MB_RETRYCANCEL:
            return {{IDRETRY, IDCANCEL, 0}, 2};
        default:
            return {{IDOK, 0, 0}, 1};
    }
}

const char* buttonText(int32_t id) {
    switch (id) {
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "&Abort";
        case IDRETRY:
            return "&Retry";
        case IDIGNORE:
            return "&Ignore";
        case IDYES:
            return "&Yes";
        case IDNO:
            return "&No";
        default:
            return "OK";
    }
}

}  // namespace

int32_t dialogMessageBox(Hwnd owner, std::string_view text, std::string_view caption, uint32_t type) {
    const ButtonSet set = buttonsOf(type);
    constexpr int32_t kButtonWidth = 50;
    constexpr int32_t kGap = 6;
    // The text's width in dialog units: four per character of its longest line, within bounds.
    int32_t longest = 0;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, static_cast<int32_t>(end - start));
        start = end + 1;
    }
    const int32_t lines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const int32_t buttons = static_cast<int32_t>(set.count) * (kButtonWidth + kGap) - kGap;
    const int32_t width = std::clamp(longest * 4 + 2 * 7, buttons + 2 * 7, 320);
    const int32_t height = 7 + lines * 10 + 8 + 14 + 7;
    DialogTemplate box{std::string(caption), width, height, {}};
    ControlTemplate label;
    label.text = text;
    label.rect = {7, 7, width - 14, lines * 10};
    box.controls.push_back(label);
    int32_t x = (width - buttons) / 2;
    for (size_t i = 0; i < set.count; ++i) {
        ControlTemplate button;
        button.kind = i == 0 ? ControlKind::DefaultButton : ControlKind::Button;
        button.id = set.ids[i];
        button.text = buttonText(set.ids[i]);
        button.rect = {x, height - 7 - 14, kButtonWidth, 14};
        box.controls.push_back(button);
        x += kButtonWidth + kGap;
    }
    const bool hasCancel =
        std::find(set.ids.begin(), set.ids.begin() + static_cast<std::ptrdiff_t>(set.count), IDCANCEL) !=
        set.ids.begin() + static_cast<std::ptrdiff_t>(set.count);
    auto dialog = Dialog::create(box, owner, [&](Dialog& d, uint32_t message, WParam wParam, LParam) {
        if (message != WM_COMMAND || commandCode(wParam) != BN_CLICKED) return false;
        const auto id = static_cast<int32_t>(commandId(wParam));
        // Escape (IDCANCEL) in a box without Cancel answers its only button, as a box with OK alone does.
        if (id == IDCANCEL && !hasCancel) {
            if (set.count == 1) d.endDialog(set.ids[0]);
            return true;
        }
        d.endDialog(id);
        return true;
    });
    if (!dialog) return 0;
    return static_cast<int32_t>(dialog->runModal());
}

}  // namespace plat
