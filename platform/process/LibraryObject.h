// The object behind a library handle: one dlopen reference, dropped when the object goes.
#pragma once

#include "platform/base/Handle.h"

namespace plat {

class LibraryObject final : public KernelObject {
  public:
    explicit LibraryObject(void* module) : module_(module) {}
    ~LibraryObject() override;
    LibraryObject(const LibraryObject&) = delete;
    LibraryObject& operator=(const LibraryObject&) = delete;

    void* module() const { return module_; }

  private:
    void* module_;
};

}  // namespace plat
