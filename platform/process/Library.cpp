// Loading shared libraries by absolute path.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/process/Library.h"
#include "platform/process/LibraryObject.h"

namespace plat {

namespace {

thread_local std::string tLibraryError;

void noteLoaderError(const char* fallback) {
    const char* text = dlerror();
    tLibraryError = text ? text : fallback;
}

// Why a library that dlopen refused could not be loaded, in the terms of the system's callers.
uint32_t classifyLoadFailure(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return err == ENOENT || err == ENOTDIR ? ERROR_MOD_NOT_FOUND : errorFromErrno(err);
    }
    unsigned char magic[4] = {};
    const ssize_t n = read(fd, magic, sizeof magic);
    close(fd);
    if (n != 4 || std::memcmp(magic,
                              "\x7f"
                              "ELF",
                              4) != 0)
        return ERROR_BAD_EXE_FORMAT;
    // An ELF object that would not load: a library it needs is missing or a symbol is unresolved,
    // which the system's callers know as a module that cannot be found.
    return ERROR_MOD_NOT_FOUND;
}

}  // namespace

uint32_t loadLibrary(const std::filesystem::path& path, Handle& library) {
    library = kNullHandle;
    if (!path.is_absolute() || path.native().find('\0') != std::string::npos) {
        tLibraryError = "not an absolute path: " + path.string();
        return ERROR_INVALID_PARAMETER;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        noteLoaderError("cannot load library");
        return classifyLoadFailure(path);
    }
    const Handle handle = insertHandle(std::make_shared<LibraryObject>(module));
    if (handle == kNullHandle) {
        tLibraryError = "handle table full";
        return ERROR_NOT_ENOUGH_MEMORY;  // the object's destructor unloaded the library again
    }
    library = handle;
    return ERROR_SUCCESS;
}

void* getProcAddress(Handle library, const char* name) {
    const auto object = lookupHandleAs<LibraryObject>(library);
    if (!object) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name || !*name) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    dlerror();  // a stale text from an earlier call must not be taken for this one's
    void* address = dlsym(object->module(), name);
    if (!address) {
        noteLoaderError("symbol not found");
        setLastError(ERROR_PROC_NOT_FOUND);
    }
    return address;
}

uint32_t freeLibrary(Handle library) {
    if (!lookupHandleAs<LibraryObject>(library)) return ERROR_INVALID_HANDLE;
    return closeHandle(library);
}

std::string libraryErrorText() {
    return tLibraryError;
}

}  // namespace plat
