// A tree: items by handle (never 0, never reused while the tree lives), each with its text, image
// number, bold flag and expanded state, under a parent (0: the root). A person selecting an item sends
// the dialog WM_NOTIFY TVN_SELCHANGED; expanding or collapsing one sends TVN_ITEMEXPANDED with the action,
// after the state changed (the program may then change the item's image). The program's own changes
// notify nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialogs/Control.h"

namespace plat {

class TreeView : public Control {
  public:
    using Item = uint32_t;
    static constexpr Item kRoot = 0;
    // Where insertItem puts the new item among its siblings.
    static constexpr Item kFirst = 0xFFFF0001;
    static constexpr Item kLast = 0xFFFF0002;

    TreeView(int32_t id, DialogRect rect);

    // `after`: kFirst, kLast or a sibling to follow. 0 when the parent or sibling is unknown.
    Item insertItem(Item parent, Item after, std::string_view text, uint32_t image);
    // Deletes the item and its descendants (kRoot: everything).
    bool deleteItem(Item item);

    bool exists(Item item) const { return find(item) != nullptr; }
    std::string text(Item item) const;
    bool setText(Item item, std::string_view text);
    uint32_t image(Item item) const;
    bool setImage(Item item, uint32_t image);
    bool bold(Item item) const;
    bool setBold(Item item, bool bold);
    bool expanded(Item item) const;
    // The program's expand or collapse: no notice.
    bool expand(Item item, bool expand);
    Item parent(Item item) const;
    std::vector<Item> children(Item item) const;
    Item selection() const { return selection_; }
    bool select(Item item);
    // The item the program asked to be scrolled into view last (a view shows it).
    Item visibleItem() const { return visible_; }
    bool ensureVisible(Item item);

    // What a person does.
    bool userSelect(Item item);
    bool userToggle(Item item);

  private:
    struct Node {
        Item handle = 0;
        Item parent = 0;
        std::string text;
        uint32_t image = 0;
        bool bold = false;
        bool expanded = false;
    };
    const Node* find(Item item) const;
    Node* find(Item item);

    std::vector<Node> nodes_;  // in sibling order within each parent
    Item next_ = 1;
    Item selection_ = 0;
    Item visible_ = 0;
};

}  // namespace plat
