// 32-bit handle values. Every object a platform service hands out (events, semaphores, mutexes,
// threads, file mappings, processes, registry keys) is reached through a handle of the process's one
// handle table, as the system's code expects: a handle is a plain 32-bit number, 0 is no handle, and
// closing it drops the table's reference to the object.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

using Handle = uint32_t;
inline constexpr Handle kNullHandle = 0;
inline constexpr Handle kInvalidHandle = 0xFFFFFFFF;

// Base of everything a handle can stand for.
class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Called when the handle is closed (before the table drops its reference); returns 0 or an error.
    virtual uint32_t onClose() { return 0; }
};

// Enters an object into the table; 0 when the table is full.
Handle insertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null when the handle is not open.
std::shared_ptr<KernelObject> lookupHandle(Handle handle);

// The object behind a handle when it is of kind T, else null.
template <class T>
std::shared_ptr<T> lookupHandleAs(Handle handle) {
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}

// Closes a handle: 0, or ERROR_INVALID_HANDLE when it is not open, or the object's own close error.
uint32_t closeHandle(Handle handle);

// Number of open handles (tests use it to see that nothing leaks).
size_t openHandleCount();

}  // namespace plat
