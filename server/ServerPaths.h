// Where the server finds its files: the install root (the directory above the program's own), its log
// directory, the dll directory it makes current, and the SYSLEVEL file.
#pragma once

#include <filesystem>

struct ServerPaths {
    // The longest install root the server accepts; a longer one is taken as empty.
    static constexpr size_t kMaxRootLength = 255;

    std::filesystem::path root;
    std::filesystem::path log;
    std::filesystem::path dll;
    std::filesystem::path sysLevel;

    static ServerPaths ForRoot(const std::filesystem::path& root);
    // For the program file at `program`: <root>/bin/KIVCTRL gives <root>; a program in "/" gives "/".
    static ServerPaths ForProgram(const std::filesystem::path& program);
};
