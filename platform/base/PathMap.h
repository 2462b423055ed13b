// Windows file names as the system's texts give them, mapped onto the install tree. One rule for
// everyone: "\" becomes "/", a library "name.dll" is <root>/dll/libname.so, a program "NAME.EXE" is
// <root>/bin/NAME. Library and program names are bare names: a name with a separator or a parent
// reference is refused (an empty path), so nothing from outside can reach beyond the install tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

// "\" → "/".
std::string toPosixSeparators(std::string_view path);

// A plug-in or client library by its Windows name ("kivkbdsp", "KIVKBDSP.DLL"): <root>/dll/libkivkbdsp.so.
// Library names are case-insensitive on the system's home platform, and ours are all lower case.
std::filesystem::path libraryPath(std::string_view name);

// A program by its Windows name ("KIVM7CLD.EXE", "kivstart"): <root>/bin/KIVM7CLD. When no file of
// exactly that name exists, a file of the same name in another case is taken, as the system's home
// platform would find it.
std::filesystem::path programPath(std::string_view name);

// True when `name` is a plain file name: not empty, no "/" or "\", not "." or "..", no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace plat
