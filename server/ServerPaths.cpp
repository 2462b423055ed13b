/*
 * Derives the server's file locations from one install root.
 */
#include "server/ServerPaths.h"

ServerPaths ServerPaths::ForRoot(const std::filesystem::path& root) {
    ServerPaths paths;
    // A too-long root stays empty, so the paths become relative: "log", "dll", "syslevel.kiv".
    if (root.native().size() <= kMaxRootLength) paths.root = root;
    paths.log = paths.root / "log";
    paths.dll = paths.root / "dll";
    paths.sysLevel = paths.root / "syslevel.kiv";
    return paths;
}

ServerPaths ServerPaths::ForProgram(const std::filesystem::path& program) {
    return ForRoot(program.parent_path().parent_path());
}
