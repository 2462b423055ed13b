// The flag files of the install root, each looked for once at start: a file that can be opened for
// reading counts as present, whatever it holds (debug.on names the debug file, and so is read as
// StartFiles.h says: one that is not a plain file counts as absent).
#pragma once

#include <filesystem>
#include <string>

struct ServerFlags {
    // Where debug output goes when debug.on names no file (relative to the dll directory).
    static constexpr const char* kDefaultDebugFile = "../log/kivctrl.log";
    static constexpr size_t kMaxDebugFileLength = 255;

    bool display = false;      // display.on: the window is shown minimised, the status text drawn
    bool debug = false;        // debug.on: debug output on from the start
    bool trace = false;        // trace.on: binary tracing on from the start
    bool processDump = false;  // process.on: every client request printed before and after
    bool peekLoop = false;     // peek.on: the message loop polls instead of waiting
    std::string debugFile = kDefaultDebugFile;
};

ServerFlags ReadFlagFiles(const std::filesystem::path& root);

// Sets the debug file and, for debug.on, turns debug output on.
void ApplyDebugFlags(const ServerFlags& flags);
