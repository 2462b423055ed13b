// What an open key handle stands for: a key of one store. The node is only looked at under the store's
// lock; it is marked deleted when the key goes, whoever deletes it.
#pragma once

#include <memory>
#include <utility>

#include "platform/base/Handle.h"
#include "platform/registry/RegKeyNode.h"
#include "platform/registry/RegistryStore.h"

namespace plat::reg {

class RegistryKey : public KernelObject {
  public:
    RegistryKey(std::shared_ptr<RegistryStore> store, std::shared_ptr<RegKeyNode> node)
        : store_(std::move(store)), node_(std::move(node)) {}

    const std::shared_ptr<RegistryStore>& store() const { return store_; }
    const std::shared_ptr<RegKeyNode>& node() const { return node_; }

  private:
    std::shared_ptr<RegistryStore> store_;
    std::shared_ptr<RegKeyNode> node_;
};

}  // namespace plat::reg
