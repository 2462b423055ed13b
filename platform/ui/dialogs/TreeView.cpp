#include "platform/ui/dialogs/TreeView.h"

#include <algorithm>
#include <utility>

namespace plat {

TreeView::TreeView(int32_t id, DialogRect rect) : Control(ControlKind::TreeView, id, {}, rect) {}

const TreeView::Node* TreeView::find(Item item) const {
    const auto it =
        std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.handle == item; });
    return it == nodes_.end() ? nullptr : &*it;
}

TreeView::Node* TreeView::find(Item item) {
    return const_cast<Node*>(std::as_const(*this).find(item));
}

TreeView::Item TreeView::insertItem(Item parent, Item after, std::string_view text, uint32_t image) {
    if (parent != kRoot && !find(parent)) return 0;
    Node node{next_, parent, std::string(text), image, false, false};
    // Siblings keep their order in the vector (other items may lie between them): the new one goes
    // before the first sibling, at the end, or right after `after`.
    auto position = nodes_.end();
    if (after == kFirst) {
        position =
            std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.parent == parent; });
    } else if (after != kLast) {
        const Node* sibling = find(after);
        if (!sibling || sibling->parent != parent) return 0;
        position =
            std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.handle == after; });
        ++position;
    }
    nodes_.insert(position, std::move(node));
    changed();
    return next_++;
}

bool TreeView::deleteItem(Item item) {
    if (item != kRoot && !find(item)) return false;
    std::vector<Item> doomed;
    if (item == kRoot) {
        nodes_.clear();
    } else {
        doomed.push_back(item);
        for (size_t i = 0; i < doomed.size(); ++i) {
            for (const Node& n : nodes_) {
                if (n.parent == doomed[i]) doomed.push_back(n.handle);
            }
        }
        std::erase_if(nodes_, [&](const Node& n) {
            return std::find(doomed.begin(), doomed.end(), n.handle) != doomed.end();
        });
    }
    if (!find(selection_)) selection_ = 0;
    if (!find(visible_)) visible_ = 0;
    changed();
    return true;
}

std::string TreeView::text(Item item) const {
    const Node* n = find(item);
    return n ? n->text : std::string();
}

bool TreeView::setText(Item item, std::string_view text) {
    Node* n = find(item);
    if (!n) return false;
    n->text = text;
    changed();
    return true;
}

uint32_t TreeView::image(Item item) const {
    const Node* n = find(item);
    return n ? n->image : 0;
}

bool TreeView::setImage(Item item, uint32_t image) {
    Node* n = find(item);
    if (!n) return false;
    n->image = image;
    changed();
    return true;
}

bool TreeView::bold(Item item) const {
    const Node* n = find(item);
    return n && n->bold;
}

bool TreeView::setBold(Item item, bool bold) {
    Node* n = find(item);
    if (!n) return false;
    n->bold = bold;
    changed();
    return true;
}

bool TreeView::expanded(Item item) const {
    const Node* n = find(item);
    return n && n->expanded;
}

bool TreeView::expand(Item item, bool expand) {
    Node* n = find(item);
    if (!n) return false;
    n->expanded = expand;
    changed();
    return true;
}

TreeView::Item TreeView::parent(Item item) const {
    const Node* n = find(item);
    return n ? n->parent : 0;
}

std::vector<TreeView::Item> TreeView::children(Item item) const {
    std::vector<Item> out;
    for (const Node& n : nodes_) {
        if (n.parent == item) out.push_back(n.handle);
    }
    return out;
}

bool TreeView::select(Item item) {
    if (item != 0 && !find(item)) return false;
    selection_ = item;
    changed();
    return true;
}

bool TreeView::ensureVisible(Item item) {
    if (!find(item)) return false;
    visible_ = item;
    // Its ancestors open so that it can be seen.
    for (Item p = parent(item); p != kRoot; p = parent(p)) find(p)->expanded = true;
    changed();
    return true;
}

bool TreeView::userSelect(Item item) {
    if (!acceptsInput() || !find(item)) return false;
    if (selection_ == item) return true;
    select(item);
    notify(TVN_SELCHANGED, item, 0, 0, 0);
    return true;
}

bool TreeView::userToggle(Item item) {
    if (!acceptsInput() || !find(item) || children(item).empty()) return false;
    const bool open = !expanded(item);
    expand(item, open);
    notify(TVN_ITEMEXPANDED, item, open ? TVE_EXPAND : TVE_COLLAPSE, 0, 0);
    return true;
}

}  // namespace plat
