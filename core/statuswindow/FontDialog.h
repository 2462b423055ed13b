// The font dialog of the status window's "&Modify..." command. Headless, it answers Cancel; a view or a
// test installs a backend that shows a real dialog or scripts the answer.
#pragma once

#include <functional>

#include "core/statuswindow/StatusWindowTypes.h"
#include "platform/ui/Ui.h"

// What the dialog starts from and what it may offer; on OK the backend leaves its choice in font and
// colour.
struct FontChoice {
    LogFont font;
    ColorRef colour = 0;
    bool fixedPitchOnly = true;  // the buffer is laid out in columns
    bool screenFontsOnly = true;
    bool effects = true;  // the colour can be chosen
};

// Answers true for OK (the choice is in `choice`), false for Cancel.
using FontDialogBackend = std::function<bool(plat::Hwnd owner, FontChoice& choice)>;

// Installs a backend for the whole process; an empty one restores the headless Cancel. Returns the
// previous backend.
FontDialogBackend setFontDialogBackend(FontDialogBackend backend);

// Runs the dialog for `owner`.
bool chooseFont(plat::Hwnd owner, FontChoice& choice);
