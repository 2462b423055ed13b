/*
 * Entry points for file mappings. Each creating call builds a FileMapping request that keeps the
 * descriptor, gets a NamedSegment by creating one, opening one by key or adopting a descriptor,
 * and publishes it as a FileMappingObject in the handle table. The other calls look the handle up
 * as a FileMappingObject and act on it, while views are removed through ViewTable by address
 * alone, without the handle.
 */
#include "platform/shm/FileMapping.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/base/ObjectName.h"
#include "platform/shm/FileMappingObject.h"
#include "platform/shm/NamedSegment.h"
#include "platform/shm/ViewTable.h"

namespace plat {

namespace {

uint32_t publish(std::unique_ptr<NamedSegment> segment, Handle& out) {
    out = insertHandle(std::make_shared<FileMappingObject>(std::move(segment)));
    // A null handle from the table is reported as out of memory.
    return out == kNullHandle ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

}  // namespace

uint32_t createFileMapping(const char* name, uint32_t size, Handle& out, bool* existed) {
    // Outputs are reset first, so a failed call leaves a null handle and false.
    out = kNullHandle;
    if (existed) *existed = false;
    // A zero size is refused before any name is looked at.
    if (size == 0) return ERROR_INVALID_PARAMETER;
    NamedSegment::Request request;
    request.kind = SegmentKind::FileMapping;
    request.payloadSize = size;
    request.create = true;
    // The descriptor is kept because descriptor() and mapView work on it.
    request.keepFd = true;
    std::unique_ptr<NamedSegment> segment;
    bool found = false;
    if (!name) {
        if (const uint32_t error = NamedSegment::createAnonymous(request, segment)) return error;
    } else {
        std::string key;
        if (const uint32_t error = objectKey(name, key)) return error;
        // With create set, open either makes the segment or finds an existing one, and found tells
        // which.
        if (const uint32_t error = NamedSegment::open(key, request, segment, &found)) return error;
    }
    if (const uint32_t error = publish(std::move(segment), out)) return error;
    // *existed is set only after the handle is published.
    if (existed) *existed = found;
    // The return is success either way; the last error tells a caller who checks it whether the
    // mapping already existed.
    setLastError(found ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

uint32_t openFileMapping(const char* name, Handle& out) {
    out = kNullHandle;
    if (!name) return ERROR_INVALID_PARAMETER;
    std::string key;
    if (const uint32_t error = objectKey(name, key)) return error;
    // No create and no size, so only an existing mapping is opened.
    NamedSegment::Request request;
    request.kind = SegmentKind::FileMapping;
    request.keepFd = true;
    std::unique_ptr<NamedSegment> segment;
    if (const uint32_t error = NamedSegment::open(key, request, segment)) return error;
    return publish(std::move(segment), out);
}

uint32_t fileMappingDescriptor(Handle mapping, int& fd) {
    fd = -1;
    auto object = lookupHandleAs<FileMappingObject>(mapping);
    if (!object) return ERROR_INVALID_HANDLE;
    // F_DUPFD_CLOEXEC gives a new close-on-exec descriptor that the caller owns, and the object
    // keeps its own.
    fd = ::fcntl(object->descriptor(), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? errorFromErrno(errno) : ERROR_SUCCESS;
}

uint32_t openFileMappingDescriptor(int fd, uint32_t owner, Handle& out) {
    out = kNullHandle;
    NamedSegment::Request request;
    request.kind = SegmentKind::FileMapping;
    request.keepFd = true;
    std::unique_ptr<NamedSegment> segment;
    if (const uint32_t error = NamedSegment::adopt(fd, owner, request, segment)) return error;
    return publish(std::move(segment), out);
}

uint32_t mapViewOfFile(Handle mapping, void*& view, size_t* size) {
    view = nullptr;
    auto object = lookupHandleAs<FileMappingObject>(mapping);
    if (!object) return ERROR_INVALID_HANDLE;
    if (const uint32_t error = object->mapView(view)) return error;
    // The size given is the payload's, not that of the whole mapped object.
    if (size) *size = object->size();
    return ERROR_SUCCESS;
}

uint32_t unmapViewOfFile(void* view) {
    // Only the address is needed, so a view can be unmapped after its handle is closed.
    return ViewTable::instance().remove(view);
}

uint32_t fileMappingSize(Handle mapping, size_t& size) {
    size = 0;
    auto object = lookupHandleAs<FileMappingObject>(mapping);
    if (!object) return ERROR_INVALID_HANDLE;
    size = object->size();
    return ERROR_SUCCESS;
}

}  // namespace plat
