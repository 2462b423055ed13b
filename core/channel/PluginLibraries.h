// The plug-in libraries the library has loaded: adapter and device plug-ins named by the slots'
// tables, loaded once on first need and kept until the library is unloaded. A library name "x" or
// "x.dll" stands for the file <install root>/dll/libx.so (plat::libraryPath), loaded by that
// absolute path only.
#pragma once

#include <cstddef>

// 0 when loaded now or already loaded (the same name, compared exactly); 305 when all 200 rows are
// taken; 301 when the system could not load it (no such file, not a library, a name that is no plain
// file name).
int LoadPluginLibrary(const char* name);

// Unloads every library and empties the table.
void UnloadAllPluginLibraries();

// The number of libraries loaded (tests).
size_t PluginLibraryCount();
