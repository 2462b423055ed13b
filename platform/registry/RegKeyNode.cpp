/*
 * Implements the in-memory registry tree. Subkeys live in a map keyed by their ASCII-upper-cased
 * name, so lookups, inserts and removals ignore case; values are found by a linear scan with
 * sameName. Removing a key unlinks its node and marks it and its whole subtree deleted, so anyone
 * still holding a shared_ptr to a node sees `deleted` set. takeContentOf merges a freshly read
 * tree into the live one, reusing nodes matched by folded name.
 */
#include "platform/registry/RegKeyNode.h"

#include <algorithm>

namespace plat::reg {

namespace {
char foldChar(char c) {
    // Only 'a'..'z' change; all other bytes, including those at or above 0x80, pass through
    // unchanged, so "Run" and "RUN" both fold to "RUN".
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

std::string foldName(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), foldChar);
    return folded;
}

bool sameName(std::string_view a, std::string_view b) {
    // The size check must come first: the three-iterator std::equal reads as many bytes of b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return foldChar(x) == foldChar(y); });
}

std::shared_ptr<RegKeyNode> RegKeyNode::child(std::string_view childName) const {
    auto it = children.find(foldName(childName));
    return it == children.end() ? nullptr : it->second;
}

std::shared_ptr<RegKeyNode> RegKeyNode::addChild(std::string_view childName) {
    auto node = std::make_shared<RegKeyNode>(std::string(childName), this);
    children.emplace(foldName(childName), node);
    return node;
}

void RegKeyNode::removeChild(std::string_view childName) {
    auto it = children.find(foldName(childName));
    if (it == children.end()) return;
    // The node is moved out before the erase, so it stays alive while markDeleted recurses through
    // it.
    std::shared_ptr<RegKeyNode> node = std::move(it->second);
    children.erase(it);
    node->markDeleted();
}

void RegKeyNode::clear() {
    for (auto& [folded, node] : children) node->markDeleted();
    children.clear();
    values.clear();
}

void RegKeyNode::markDeleted() {
    deleted = true;
    // A detached node no longer points at its former parent, so its depth() counts from itself.
    parent = nullptr;
    clear();
}

RegValue* RegKeyNode::value(std::string_view valueName) {
    for (RegValue& v : values)
        if (sameName(v.name, valueName)) return &v;
    return nullptr;
}

const RegValue* RegKeyNode::value(std::string_view valueName) const {
    for (const RegValue& v : values)
        if (sameName(v.name, valueName)) return &v;
    return nullptr;
}

bool RegKeyNode::removeValue(std::string_view valueName) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegValue& v) { return sameName(v.name, valueName); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

size_t RegKeyNode::depth() const {
    size_t d = 0;
    // Counts the parents up the chain: a root gives 0, and its direct child gives 1.
    for (const RegKeyNode* n = parent; n; n = n->parent) ++d;
    return d;
}

void RegKeyNode::takeContentOf(RegKeyNode& source) {
    values = std::move(source.values);
    for (auto it = children.begin(); it != children.end();) {
        // The first pass drops the keys that source lacks and marks them deleted. The second pass
        // adopts each new node under this key, or recurses into the matching node and takes
        // source's spelling of the name.
        if (source.children.contains(it->first)) {
            ++it;
        } else {
            it->second->markDeleted();
            it = children.erase(it);
        }
    }
    for (auto& [folded, incoming] : source.children) {
        auto mine = children.find(folded);
        if (mine == children.end()) {
            incoming->parent = this;
            children.emplace(folded, std::move(incoming));
        } else {
            mine->second->name = incoming->name;
            mine->second->takeContentOf(*incoming);
        }
    }
    // Entries for adopted nodes were moved from and are now null; clearing them leaves source
    // empty.
    source.children.clear();
}

}  // namespace plat::reg
