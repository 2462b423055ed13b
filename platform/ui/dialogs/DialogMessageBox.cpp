// A message box as a dialog: its text above a row of the buttons its type names, the first the default.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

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

// The text as the box shows it: each of its lines broken, at a blank where there is one, else after a
// "/" of a path, else where the room ends, into lines of at most `room` characters. A box never cuts
// its text: a path or a reason that runs past the widest box goes on the next line.
std::vector<std::string> wrapLines(std::string_view text, size_t room) {
    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view rest = text.substr(start, end - start);
        while (rest.size() > room) {
            size_t cut = rest.rfind(' ', room);
            size_t next = cut + 1;
            if (cut == std::string_view::npos || cut == 0) {
                cut = rest.rfind('/', room - 1);
                cut = cut == std::string_view::npos || cut == 0 ? room : cut + 1;
                next = cut;
            }
            lines.emplace_back(rest.substr(0, cut));
            rest.remove_prefix(next);
        }
        lines.emplace_back(rest);
        start = end + 1;
    }
    return lines;
}

}  // namespace

int32_t dialogMessageBox(Hwnd owner, std::string_view text, std::string_view caption, uint32_t type) {
    const ButtonSet set = buttonsOf(type);
    constexpr int32_t kButtonWidth = 50;
    constexpr int32_t kGap = 6;
    constexpr int32_t kMargin = 7;
    constexpr int32_t kWidest = 320;
    constexpr int32_t kLineHeight = 10;
    // Dialog units a character may take: five, more than the view's font gives an average character,
    // so that a line of capitals and blanks still fits its label.
    constexpr int32_t kCharUnits = 5;
    const std::vector<std::string> wrapped =
        wrapLines(text, static_cast<size_t>((kWidest - 2 * kMargin) / kCharUnits));
    size_t longest = 0;
    std::string shown;
    for (size_t i = 0; i < wrapped.size(); ++i) {
        longest = std::max(longest, wrapped[i].size());
        if (i != 0) shown += '\n';
        shown += wrapped[i];
    }
    const auto lines = static_cast<int32_t>(wrapped.size());
    const int32_t buttons = static_cast<int32_t>(set.count) * (kButtonWidth + kGap) - kGap;
    const int32_t width =
        std::clamp(static_cast<int32_t>(longest) * kCharUnits + 2 * kMargin, buttons + 2 * kMargin, kWidest);
    const int32_t height = kMargin + lines * kLineHeight + 8 + 14 + kMargin;
    DialogTemplate box{std::string(caption), width, height, {}};
    ControlTemplate label;
    label.text = shown;
    label.rect = {kMargin, kMargin, width - 2 * kMargin, lines * kLineHeight};
    box.controls.push_back(label);
    int32_t x = (width - buttons) / 2;
    for (size_t i = 0; i < set.count; ++i) {
        ControlTemplate button;
        button.kind = i == 0 ? ControlKind::DefaultButton : ControlKind::Button;
        button.id = set.ids[i];
        button.text = buttonText(set.ids[i]);
        button.rect = {x, height - kMargin - 14, kButtonWidth, 14};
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
