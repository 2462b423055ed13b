/*
 * Wraps a handle from plat::createFile behind a reader-writer gate. ioctl and cancel take it
 * shared, so many requests can start at once. close takes it exclusively, waiting for any request
 * still being started, and nulls the handle so later ioctls answer ERROR_INVALID_HANDLE.
 */
#include "sim/kivsim/NamespaceFile.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/base/WinError.h"

namespace kivsim {

uint32_t NamespaceFile::open(std::string_view name, uint32_t access, uint32_t share,
                             std::shared_ptr<NamespaceFile>& file) {
    plat::Handle handle = plat::kNullHandle;
    // Overlapped whatever the client asked: a request that waits must not hold a service thread.
    const uint32_t error = plat::createFile("\\\\.\\" + std::string(name), access, share, true, handle);
    // On an error `file` is left as it was.
    if (error == 0) file = std::make_shared<NamespaceFile>(handle);
    return error;
}

NamespaceFile::~NamespaceFile() {
    close();
}

uint32_t NamespaceFile::ioctl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                              uint32_t* bytes, plat::Overlapped& ov, std::shared_ptr<void> buffersOwner) {
    std::shared_lock gate(gate_);
    if (handle_ == plat::kNullHandle) return plat::ERROR_INVALID_HANDLE;
    return plat::deviceIoControl(handle_, code, in, inLen, out, outLen, bytes, &ov, std::move(buffersOwner));
}

void NamespaceFile::cancel() {
    std::shared_lock gate(gate_);
    if (handle_ != plat::kNullHandle) plat::cancelIo(handle_);
}

uint32_t NamespaceFile::close() {
    std::unique_lock gate(gate_);
    if (handle_ == plat::kNullHandle) return plat::ERROR_INVALID_HANDLE;
    // The handle is nulled before closeHandle runs, so a second close, including the destructor's,
    // returns ERROR_INVALID_HANDLE and does nothing more.
    return plat::closeHandle(std::exchange(handle_, plat::kNullHandle));
}

}  // namespace kivsim
