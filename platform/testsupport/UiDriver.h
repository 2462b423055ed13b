// A person's hand on a dialog, for tests: clicks, selections, typing and keys, carried out through the
// same DialogInput the view makes of real input, on the calling thread (the dialog's). Each answers
// whether the input did anything. settle() dispatches what the input posted (menu commands, messages a
// procedure posted itself), so that a test can look at the outcome.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ui/dialogs/Dialog.h"

namespace plat {

class UiDriver {
  public:
    explicit UiDriver(Dialog& dialog) : dialog_(dialog) {}

    bool click(int32_t id);
    // A line of a list box, or a row of a list view (`extend`: with Ctrl held).
    bool clickLine(int32_t id, int32_t index, bool extend = false);
    bool doubleClick(int32_t id, int32_t index);
    bool select(int32_t id, int32_t index);
    bool selectItem(int32_t treeId, uint32_t item);
    bool toggle(int32_t treeId, uint32_t item);
    bool type(int32_t id, std::string_view text);
    bool press(uint32_t virtualKey, LParam modifiers = 0);
    bool chooseMenu(uint32_t id);

    // Dispatches every message waiting in the calling thread's queue (none is waited for).
    static void settle();

  private:
    bool apply(DialogInput input) { return dialog_.apply(input); }
    Dialog& dialog_;
};

}  // namespace plat
