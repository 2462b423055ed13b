// One key of the in-memory registry tree. A key keeps its name as first given; lookups compare names
// without regard to ASCII case. Subkeys are kept ordered by their folded name (the order enumeration
// shows), values in the order they were first set.
//
// Nodes are only touched under their store's lock. An open key handle holds its node: when the key is
// deleted (here or, seen at the next reload, by another process) the node is detached and marked
// deleted, so the handle answers ERROR_KEY_DELETED from then on, even if a key of the same name is made
// again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

struct RegValue {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

class RegKeyNode {
  public:
    explicit RegKeyNode(std::string keyName = {}, RegKeyNode* parentNode = nullptr)
        : name(std::move(keyName)), parent(parentNode) {}

    std::string name;
    RegKeyNode* parent = nullptr;  // null for a root key and for a detached key
    bool deleted = false;
    std::map<std::string, std::shared_ptr<RegKeyNode>> children;  // by foldName(child name)
    std::vector<RegValue> values;

    std::shared_ptr<RegKeyNode> child(std::string_view childName) const;
    // Adds a subkey (the caller made sure there is none of that name).
    std::shared_ptr<RegKeyNode> addChild(std::string_view childName);
    // Unlinks a subkey and marks it and everything below it deleted.
    void removeChild(std::string_view childName);
    // Marks every subkey deleted and drops them and all values.
    void clear();

    RegValue* value(std::string_view valueName);
    const RegValue* value(std::string_view valueName) const;
    bool removeValue(std::string_view valueName);

    // Components between this key and its root.
    size_t depth() const;

    // Makes this key hold what `source` holds, keeping the nodes of keys present in both (so open
    // handles stay valid) and marking the keys that are gone deleted. `source` is consumed.
    void takeContentOf(RegKeyNode& source);

  private:
    void markDeleted();
};

// The form a name is compared and ordered by: ASCII letters upper-cased, other bytes as they are.
std::string foldName(std::string_view name);
bool sameName(std::string_view a, std::string_view b);

}  // namespace plat::reg
