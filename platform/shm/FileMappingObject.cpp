#include "platform/shm/FileMappingObject.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/WinError.h"
#include "platform/shm/ViewTable.h"

namespace plat {

uint32_t FileMappingObject::onClose() {
    segment_->release();
    return ERROR_SUCCESS;
}

uint32_t FileMappingObject::mapView(void*& view) {
    view = nullptr;
    // The whole object from its start, so that no offset has to fall on a page boundary; the view's
    // address is the payload's.
    const size_t length = kSegmentPayloadOffset + size();
    struct stat st {};
    if (::fstat(segment_->fd(), &st) != 0) return errorFromErrno(errno);
    if (static_cast<uint64_t>(st.st_size) < length)
        return ERROR_INVALID_HANDLE;  // cut short since it was opened
    if (const uint32_t error = segment_->retain()) return error;
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, segment_->fd(), 0);
    if (base == MAP_FAILED) {
        const uint32_t error = errorFromErrno(errno);
        segment_->release();
        return error;
    }
    view = static_cast<std::byte*>(base) + kSegmentPayloadOffset;
    ViewTable::instance().add(view, base, length, segment_);
    return ERROR_SUCCESS;
}

}  // namespace plat
