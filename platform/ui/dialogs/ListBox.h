// A list box (single or multiple selection) or a drop-down combo box: lines of text, each with a 64-bit
// item datum, a selection and the index of the line shown at the top. A person's selection change
// notifies LBN_SELCHANGE (CBN_SELCHANGE for a combo box, the same number) and a double click LBN_DBLCLK;
// the program's own changes notify nothing. Indexes out of range answer LB_ERR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialogs/Control.h"

namespace plat {

class ListBox : public Control {
  public:
    struct Options {
        bool multiple = false;  // several lines may be selected
        bool sorted = false;    // addString keeps the lines in ascending order (case-insensitive)
    };
    ListBox(ControlKind kind, int32_t id, DialogRect rect, Options options);

    bool multiple() const { return options_.multiple; }

    // The index the line got.
    int32_t addString(std::string_view text);
    // At `index` (-1: at the end); LB_ERR when beyond the end.
    int32_t insertString(int32_t index, std::string_view text);
    // The count left, or LB_ERR.
    int32_t deleteString(int32_t index);
    void resetContent();
    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    // Empty for a bad index.
    std::string text(int32_t index) const;
    int32_t setItemData(int32_t index, uint64_t data);
    uint64_t itemData(int32_t index) const;

    // Single selection: the selected line or LB_ERR; setCurSel(-1) clears it. Multiple selection: the
    // caret line (the last one a person or setSel touched).
    int32_t curSel() const;
    int32_t setCurSel(int32_t index);
    // Multiple selection: selects or deselects one line (-1: every line).
    int32_t setSel(bool select, int32_t index);
    bool selected(int32_t index) const;
    std::vector<int32_t> selectedItems() const;

    int32_t topIndex() const { return top_; }
    int32_t setTopIndex(int32_t index);

    // What a person does: a click on a line (it becomes the selection; in a multiple-selection list its
    // selection toggles), a double click on a line (a click, then LBN_DBLCLK), a move of the selection by
    // `delta` lines (arrow keys).
    bool userSelect(int32_t index);
    bool userDoubleClick(int32_t index);
    bool userMove(int32_t delta);

  private:
    struct Item {
        std::string text;
        uint64_t data = 0;
        bool selected = false;
    };
    bool valid(int32_t index) const { return index >= 0 && index < count(); }

    const Options options_;
    std::vector<Item> items_;
    int32_t caret_ = -1;
    int32_t top_ = 0;
};

}  // namespace plat
