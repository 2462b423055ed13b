// The install root: the parent of the directory holding the running program (bin/KIVCTRL gives the
// root above bin), with bin/, dll/, log/, fonts/ and font/ below it. Tests point it elsewhere.
#pragma once

#include <filesystem>

namespace plat {

// The install root of this process.
std::filesystem::path installRoot();
// Replaces the install root for the rest of the process (tests, tools run from a scratch tree).
// An empty path goes back to the one derived from the program's own location.
void setInstallRoot(const std::filesystem::path& root);
// Whether setInstallRoot has replaced it.
bool installRootSet();

// The directory of the running program (from /proc/self/exe).
std::filesystem::path programDirectory();

}  // namespace plat
