// A file kivsim opened for a client on a user-mode device of its own device namespace (the keyboards'
// drivers, the control device): the handle, always overlapped, and a gate that keeps the handle from
// being closed, and its number given to another file, while a request is being started on it.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "platform/base/Handle.h"
#include "platform/device/Device.h"

namespace kivsim {

class NamespaceFile {
  public:
    // 0 and the file, or createFile's error.
    static uint32_t open(std::string_view name, uint32_t access, uint32_t share,
                         std::shared_ptr<NamespaceFile>& file);
    explicit NamespaceFile(plat::Handle handle) : handle_(handle) {}
    // Closes the handle if close() did not.
    ~NamespaceFile();
    NamespaceFile(const NamespaceFile&) = delete;
    NamespaceFile& operator=(const NamespaceFile&) = delete;

    // plat::deviceIoControl on the file with `ov`: ERROR_INVALID_HANDLE once closed.
    uint32_t ioctl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen, uint32_t* bytes,
                   plat::Overlapped& ov, std::shared_ptr<void> buffersOwner);
    void cancel();
    // Closes the handle, which ends the requests still pending on it first: closeHandle's result, or
    // ERROR_INVALID_HANDLE when closed already.
    uint32_t close();

  private:
    std::shared_mutex gate_;
    plat::Handle handle_;  // kNullHandle once closed
};

}  // namespace kivsim
