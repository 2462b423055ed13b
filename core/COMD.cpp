/*
 * Sets the subsystem object's platform code at construction and copies in its home directory,
 * truncated to fit.
 */
#include "core/COMD.h"

#include <cstring>

COMD* pcomd = nullptr;

COMD::COMD() : platformCode(chQueryPlatform()) {}

void COMD::SetHomeDirectory(const char* path) {
    // A null path leaves the home directory empty.
    std::strncpy(homeDirectory, path ? path : "", sizeof homeDirectory - 1);
    homeDirectory[sizeof homeDirectory - 1] = '\0';
}
