// Whom a file is open to for writing, for a process that takes code or configuration from it: only what
// root and the users it trusts (itself, the owner of a registry) may write is used. A file that another
// user could have written, or put in its place, would let that user into this process.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace plat {

// Why a file with these attributes (as fstat or stat gave them) is not to be trusted, empty when it may
// be: it belongs to a user neither root nor one of `trusted`, or its group or all users may write it.
std::string whyOthersMayWrite(const struct stat& file, std::initializer_list<uid_t> trusted);

// The same for the file at `path` and every directory on its way from the root, as it is named and as
// the links on it lead: a directory belongs to root or one of `trusted`, and no other user may write
// in it, unless it keeps its entries their owners' (the sticky bit) and the entry on the way is root's
// or a trusted user's. Empty when the file may be trusted; a file that is not there is not.
std::string whyOthersMayWritePath(const std::filesystem::path& path, std::initializer_list<uid_t> trusted);

}  // namespace plat
