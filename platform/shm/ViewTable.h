// The views of file mappings this process has mapped, by address, so that unmapViewOfFile can find a
// view's mapping and length from the address alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/shm/NamedSegment.h"

namespace plat {

class ViewTable {
  public:
    static ViewTable& instance();

    // `view` lies inside the mapping [base, base + length), which holds one unit of `segment`.
    void add(void* view, void* base, size_t length, std::shared_ptr<NamedSegment> segment);
    // Unmaps the view and releases its hold; ERROR_INVALID_ADDRESS when it is not a view.
    uint32_t remove(void* view);

  private:
    struct View {
        void* base;
        size_t length;
        std::shared_ptr<NamedSegment> segment;
    };
    std::mutex lock_;
    std::unordered_map<void*, View> views_;
};

}  // namespace plat
