// A list view in report form: columns with a heading and a width in pixels, rows of cells with a 64-bit
// item datum and a selection each (several rows may be selected), kept in ascending order of the first
// cell when sorted. A person's click that changes a row's selection sends WM_NOTIFY LVN_ITEMCHANGED for
// each row whose state changed (oldState, newState: LVIS_SELECTED); the program's own changes notify
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialogs/Control.h"

namespace plat {

class ListView : public Control {
  public:
    struct Column {
        std::string heading;
        int32_t width = 0;
    };
    ListView(int32_t id, DialogRect rect, bool sorted);

    int32_t insertColumn(std::string_view heading, int32_t width);
    bool setColumnWidth(int32_t column, int32_t width);
    const std::vector<Column>& columns() const { return columns_; }

    // The row's index (sorted: its place in order).
    int32_t insertItem(std::string_view text, uint64_t data);
    bool setItemText(int32_t row, int32_t column, std::string_view text);
    std::string itemText(int32_t row, int32_t column) const;
    uint64_t itemData(int32_t row) const;
    bool deleteAllItems();
    int32_t count() const { return static_cast<int32_t>(rows_.size()); }

    bool selected(int32_t row) const;
    bool setSelected(int32_t row, bool selected);
    std::vector<int32_t> selectedItems() const;

    // A person's click on a row: it alone is selected (with `extend`, as with Ctrl held, only its own
    // selection toggles).
    bool userClickRow(int32_t row, bool extend);

  private:
    struct Row {
        std::vector<std::string> cells;
        uint64_t data = 0;
        bool selected = false;
    };
    bool valid(int32_t row) const { return row >= 0 && row < count(); }

    const bool sorted_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
};

}  // namespace plat
