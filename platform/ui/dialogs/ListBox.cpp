/*
 * Lines of text are kept in items_, each with its datum and selected flag. caret_ is the selected
 * line in a single-selection list and the last line touched in a multiple one, or -1 for none;
 * top_ is the first line shown. The program's methods change this state and call changed() without
 * notifying. The user* methods first check acceptsInput() and a valid index, then change the state
 * through the same paths and notify the parent. Each insert or delete shifts caret_ so that it
 * stays on the same line.
 */
#include "platform/ui/dialogs/ListBox.h"

#include <strings.h>
#include <algorithm>

namespace plat {

ListBox::ListBox(ControlKind kind, int32_t id, DialogRect rect, Options options)
    : Control(kind, id, {}, rect), options_(options) {}

// Sorted: the new line goes before the first line that compares greater ignoring case, so after
// any equal ones; adding "b" to "A", "C" gives index 1.
int32_t ListBox::addString(std::string_view text) {
    int32_t index = count();
    if (options_.sorted) {
        const std::string key(text);
        const auto at = std::find_if(items_.begin(), items_.end(), [&](const Item& item) {
            return ::strcasecmp(item.text.c_str(), key.c_str()) > 0;
        });
        index = static_cast<int32_t>(at - items_.begin());
    }
    return insertString(index, text);
}

int32_t ListBox::insertString(int32_t index, std::string_view text) {
    if (index == -1) index = count();
    if (index < 0 || index > count()) return LB_ERR;
    items_.insert(items_.begin() + index, Item{std::string(text), 0, false});
    // A caret at or after the insertion point moves down with its line; a caret of -1 stays -1.
    if (caret_ >= index) ++caret_;
    changed();
    return index;
}

int32_t ListBox::deleteString(int32_t index) {
    if (!valid(index)) return LB_ERR;
    items_.erase(items_.begin() + index);
    if (caret_ == index) {
        caret_ = -1;
    } else if (caret_ > index) {
        --caret_;
    }
    // Keeps top_ on an existing line, or 0 once the list is empty.
    top_ = std::clamp(top_, 0, std::max(0, count() - 1));
    changed();
    return count();
}

void ListBox::resetContent() {
    items_.clear();
    caret_ = -1;
    top_ = 0;
    changed();
}

std::string ListBox::text(int32_t index) const {
    return valid(index) ? items_[static_cast<size_t>(index)].text : std::string();
}

int32_t ListBox::setItemData(int32_t index, uint64_t data) {
    if (!valid(index)) return LB_ERR;
    items_[static_cast<size_t>(index)].data = data;
    return 0;
}

uint64_t ListBox::itemData(int32_t index) const {
    // A bad index answers LB_ERR converted to uint64_t, so every bit of the datum is set.
    return valid(index) ? items_[static_cast<size_t>(index)].data : static_cast<uint64_t>(LB_ERR);
}

int32_t ListBox::curSel() const {
    if (options_.multiple) return caret_;
    return caret_ >= 0 && items_[static_cast<size_t>(caret_)].selected ? caret_ : LB_ERR;
}

int32_t ListBox::setCurSel(int32_t index) {
    if (options_.multiple) return LB_ERR;
    for (Item& item : items_) item.selected = false;
    caret_ = -1;
    // The selection is cleared before the index is checked, so a bad index such as -1 leaves no
    // line selected and answers LB_ERR.
    changed();
    if (!valid(index)) return LB_ERR;
    items_[static_cast<size_t>(index)].selected = true;
    caret_ = index;
    return index;
}

int32_t ListBox::setSel(bool select, int32_t index) {
    if (!options_.multiple) return LB_ERR;
    if (index == -1) {
        for (Item& item : items_) item.selected = select;
    } else {
        if (!valid(index)) return LB_ERR;
        items_[static_cast<size_t>(index)].selected = select;
        caret_ = index;
    }
    changed();
    return 0;
}

bool ListBox::selected(int32_t index) const {
    return valid(index) && items_[static_cast<size_t>(index)].selected;
}

std::vector<int32_t> ListBox::selectedItems() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < count(); ++i) {
        if (items_[static_cast<size_t>(i)].selected) out.push_back(i);
    }
    return out;
}

int32_t ListBox::setTopIndex(int32_t index) {
    if (!valid(index)) return LB_ERR;
    top_ = index;
    changed();
    return 0;
}

bool ListBox::userSelect(int32_t index) {
    if (!acceptsInput() || !valid(index)) return false;
    if (options_.multiple) {
        Item& item = items_[static_cast<size_t>(index)];
        item.selected = !item.selected;
        caret_ = index;
        changed();
    } else {
        // A click on the line already selected changes nothing, and is not a change.
        if (curSel() == index) return true;
        setCurSel(index);
    }
    notify(LBN_SELCHANGE);
    return true;
}

bool ListBox::userDoubleClick(int32_t index) {
    if (!acceptsInput() || !valid(index)) return false;
    // In a multiple-selection list a double click does not toggle the line; only LBN_DBLCLK is
    // sent.
    if (!options_.multiple && curSel() != index) {
        setCurSel(index);
        notify(LBN_SELCHANGE);
    }
    notify(LBN_DBLCLK);
    return true;
}

bool ListBox::userMove(int32_t delta) {
    if (!acceptsInput() || items_.empty()) return false;
    const int32_t from = caret_ < 0 ? (delta > 0 ? -1 : count()) : caret_;
    const int32_t to = std::clamp(from + delta, 0, count() - 1);
    // At the first or last line nothing moves and no notice is sent.
    if (to == caret_) return false;
    // A move in a multiple-selection list leaves only the new caret line selected.
    if (options_.multiple) {
        for (Item& item : items_) item.selected = false;
        items_[static_cast<size_t>(to)].selected = true;
        caret_ = to;
        changed();
    } else {
        setCurSel(to);
    }
    notify(LBN_SELCHANGE);
    return true;
}

}  // namespace plat
