// What a file mapping's handle stands for: one holder of the mapping's shared object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/Handle.h"
#include "platform/shm/NamedSegment.h"

namespace plat {

class FileMappingObject final : public KernelObject {
  public:
    explicit FileMappingObject(std::shared_ptr<NamedSegment> segment) : segment_(std::move(segment)) {}
    uint32_t onClose() override;
    size_t size() const { return segment_->payload().size(); }
    // The descriptor of its shared object, kept for the views.
    int descriptor() const { return segment_->fd(); }
    // A new view of all of it; the view holds the mapping until it is unmapped.
    uint32_t mapView(void*& view);

  private:
    std::shared_ptr<NamedSegment> segment_;
};

}  // namespace plat
