/*
 * Columns and rows are held in two vectors. Each row's cells start with the text insertItem gave,
 * so every row has a first cell to sort by. The program's calls change rows and call changed()
 * without any notice. Only userClickRow, after acceptsInput() and a valid row, notifies the
 * parent, once for each row whose selection it changed.
 */
#include "platform/ui/dialogs/ListView.h"

#include <strings.h>

#include <algorithm>
#include <utility>

namespace plat {

ListView::ListView(int32_t id, DialogRect rect, bool sorted)
    : Control(ControlKind::ListView, id, {}, rect), sorted_(sorted) {}

int32_t ListView::insertColumn(std::string_view heading, int32_t width) {
    columns_.push_back(Column{std::string(heading), width});
    changed();
    return static_cast<int32_t>(columns_.size()) - 1;
}

bool ListView::setColumnWidth(int32_t column, int32_t width) {
    if (column < 0 || column >= static_cast<int32_t>(columns_.size())) return false;
    columns_[static_cast<size_t>(column)].width = width;
    changed();
    return true;
}

int32_t ListView::insertItem(std::string_view text, uint64_t data) {
    auto at = rows_.end();
    const std::string key(text);
    // The new row goes before the first row whose first cell compares greater ignoring case, so
    // after any equal ones; unsorted, it goes at the end.
    if (sorted_) {
        at = std::find_if(rows_.begin(), rows_.end(),
                          [&](const Row& r) { return ::strcasecmp(r.cells[0].c_str(), key.c_str()) > 0; });
    }
    at = rows_.insert(at, Row{{key}, data, false});
    changed();
    return static_cast<int32_t>(at - rows_.begin());
}

bool ListView::setItemText(int32_t row, int32_t column, std::string_view text) {
    if (!valid(row) || column < 0) return false;
    auto& cells = rows_[static_cast<size_t>(row)].cells;
    // Writing column 3 of a row with one cell grows it to four cells, the ones between left empty.
    if (cells.size() <= static_cast<size_t>(column)) cells.resize(static_cast<size_t>(column) + 1);
    cells[static_cast<size_t>(column)] = text;
    changed();
    return true;
}

std::string ListView::itemText(int32_t row, int32_t column) const {
    if (!valid(row) || column < 0) return {};
    const auto& cells = rows_[static_cast<size_t>(row)].cells;
    return static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)] : std::string();
}

uint64_t ListView::itemData(int32_t row) const {
    // A bad row answers 0, which cannot be told apart from a stored datum of 0.
    return valid(row) ? rows_[static_cast<size_t>(row)].data : 0;
}

bool ListView::deleteAllItems() {
    rows_.clear();
    changed();
    return true;
}

bool ListView::selected(int32_t row) const {
    return valid(row) && rows_[static_cast<size_t>(row)].selected;
}

bool ListView::setSelected(int32_t row, bool selected) {
    if (!valid(row)) return false;
    rows_[static_cast<size_t>(row)].selected = selected;
    changed();
    return true;
}

std::vector<int32_t> ListView::selectedItems() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < count(); ++i) {
        if (rows_[static_cast<size_t>(i)].selected) out.push_back(i);
    }
    return out;
}

bool ListView::userClickRow(int32_t row, bool extend) {
    if (!acceptsInput() || !valid(row)) return false;
    // The selection before the click, kept to find afterwards which rows changed.
    std::vector<bool> before;
    for (const Row& r : rows_) before.push_back(r.selected);
    if (extend) {
        rows_[static_cast<size_t>(row)].selected = !rows_[static_cast<size_t>(row)].selected;
    } else {
        for (int32_t i = 0; i < count(); ++i) rows_[static_cast<size_t>(i)].selected = i == row;
    }
    changed();
    // Every change is known before the first notice: the dialog may change the rows while it is told.
    std::vector<std::pair<uint32_t, bool>> changes;
    for (int32_t i = 0; i < count(); ++i) {
        const bool now = rows_[static_cast<size_t>(i)].selected;
        if (now != before[static_cast<size_t>(i)]) changes.emplace_back(static_cast<uint32_t>(i), now);
    }
    for (const auto& [index, now] : changes) {
        // Example: with rows 0 and 2 selected, a plain click on row 1 sends three notices in index
        // order: row 0 from selected to none, row 1 from none to selected, row 2 from selected to
        // none. A click on the row that is already the only one selected sends none.
        notify(LVN_ITEMCHANGED, index, 0, now ? 0 : LVIS_SELECTED, now ? LVIS_SELECTED : 0);
    }
    return true;
}

}  // namespace plat
