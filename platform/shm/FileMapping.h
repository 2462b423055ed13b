// Named file mappings: memory that processes share by name, as the system's client and server share a
// client's request block. A mapping is a handle (platform/base/Handle.h, closed with closeHandle); its
// bytes are reached through views. Names share the one namespace of the named sync objects
// (platform/sync/Sync.h): a name of another kind is refused with ERROR_INVALID_HANDLE.
//
// A mapping lives as long as a handle or a view of it is left in any process, as on the home platform:
// a view stays valid after its handle is closed, until it is unmapped, and the name keeps leading to the
// mapping meanwhile. A process that dies without closing does not keep it alive (see NamedSegment.h).
// Every size is checked against the object itself before anything is mapped, so a damaged or cut-short
// object is refused with ERROR_INVALID_HANDLE and never raises SIGBUS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/Handle.h"
#include "platform/base/WinError.h"

namespace plat {

// Creates a mapping of `size` bytes, zero-filled, or opens the existing one of that name, which keeps its
// own size (*existed tells which). name == nullptr: an unnamed mapping of this process.
// size 0: ERROR_INVALID_PARAMETER.
uint32_t createFileMapping(const char* name, uint32_t size, Handle& out, bool* existed = nullptr);
// Opens an existing named mapping: ERROR_FILE_NOT_FOUND when there is none.
uint32_t openFileMapping(const char* name, Handle& out);

// Handing a mapping to a process of another user, which cannot open our names. fileMappingDescriptor
// gives a new descriptor of the mapping's shared object (the caller closes it), to be sent over a local
// socket. openFileMappingDescriptor opens what such a descriptor leads to, without taking it over: only
// a mapping of user `owner` that nobody else may read or write (else ERROR_ACCESS_DENIED), a whole one
// made by this platform layer (else ERROR_INVALID_HANDLE). Its bytes are shared with a process that may
// cut them short at any time: read and write them with guarded copies (GuardedCopy.h).
uint32_t fileMappingDescriptor(Handle mapping, int& fd);
uint32_t openFileMappingDescriptor(int fd, uint32_t owner, Handle& out);
// Maps all of the mapping, read-write; each call gives a view of its own. *size gets its size.
uint32_t mapViewOfFile(Handle mapping, void*& view, size_t* size = nullptr);
// ERROR_INVALID_ADDRESS when `view` is not a view's address.
uint32_t unmapViewOfFile(void* view);
uint32_t fileMappingSize(Handle mapping, size_t& size);

}  // namespace plat
