// How the core library starts a program of the install tree. The starters build a launch (the program
// file, its argument vector and the command-line text) and hand it to the current launcher: by default
// one that starts the program through the platform's process service and lets it run on its own; tests
// put a launcher of their own in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ProgramLaunch {
    std::filesystem::path program;  // absolute path of the program file, inside the install tree
    std::vector<std::string> argv;  // the command line split on blanks; argv[0] is its first word
    std::string commandLine;        // the command line as one text, for the log
};

struct LaunchResult {
    bool started = false;
    uint32_t systemError = 0;  // when not started: the system's error, 0 when it gave none
    int cErrno = 0;            // when not started: the C runtime's error number
};

using ProgramLauncher = std::function<LaunchResult(const ProgramLaunch&)>;

// Replaces the launcher for the whole process; an empty launcher restores the default. Returns the one
// it replaced (empty for the default).
ProgramLauncher chSetProgramLauncher(ProgramLauncher launcher);

// Starts a program through the current launcher.
LaunchResult chLaunchProgram(const ProgramLaunch& launch);

// The default launcher: starts the program with its argument vector (never through a shell), with the
// caller's environment and current directory and no descriptors but the standard three, then closes its
// handle at once. Nothing waits for it; the platform reaps it when it ends.
LaunchResult launchDetached(const ProgramLaunch& launch);
