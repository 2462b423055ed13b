// Shared libraries: load one by absolute path and find its functions. Functions return 0 or an error
// number (platform/base/WinError.h).
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/Handle.h"
#include "platform/base/WinError.h"

namespace plat {

// Loads a shared library by absolute path with dlopen(RTLD_NOW | RTLD_LOCAL): every symbol the library
// needs is resolved at load (a library that cannot be resolved fails here, not later in the middle of a
// call), and its own symbols stay private to it, so plug-ins that export the same entry names do not
// bind to one another's. Plug-ins reach the core through their own link to it, not through each other.
//
// Errors: ERROR_INVALID_PARAMETER when `path` is not absolute (the library search path is never used);
// ERROR_MOD_NOT_FOUND when the file does not exist, or when it is a library that cannot be loaded
// (a library it needs is missing, a symbol cannot be resolved); ERROR_BAD_EXE_FORMAT when the file is
// not an ELF object; ERROR_ACCESS_DENIED when it may not be read. libraryErrorText() then gives the
// loader's own text. Each successful load is a handle of its own; the library is unloaded when the
// last handle to it is freed.
uint32_t loadLibrary(const std::filesystem::path& path, Handle& library);

// The address of an exported symbol, or null with getLastError() ERROR_PROC_NOT_FOUND (no such symbol),
// ERROR_INVALID_HANDLE (not a library handle) or ERROR_INVALID_PARAMETER (no name).
void* getProcAddress(Handle library, const char* name);

// Closes a library handle: 0, or ERROR_INVALID_HANDLE when it is not one. Addresses found through the
// handle must not be used afterwards.
uint32_t freeLibrary(Handle library);

// The loader's text of the calling thread's last failed loadLibrary or getProcAddress, for the log.
std::string libraryErrorText();

}  // namespace plat
