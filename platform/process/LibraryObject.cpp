/*
 * Destroying the object calls dlclose on its module, so the handle's library reference is
 * released.
 */
#include "platform/process/LibraryObject.h"

#include <dlfcn.h>

namespace plat {

LibraryObject::~LibraryObject() {
    // A null module holds no reference and is skipped.
    if (module_) dlclose(module_);
}

}  // namespace plat
