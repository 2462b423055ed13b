#include "server/ServerFlags.h"

#include "core/log/DebugPrint.h"
#include "platform/base/PathMap.h"
#include "platform/base/RegularFile.h"
#include "server/StartFiles.h"

namespace {

// A flag file counts when it can be opened for reading; its contents do not matter, so it is never read
// (a FIFO counts, and holds nobody).
bool Present(const std::filesystem::path& root, const char* name) {
    return plat::RegularFile::opens(root / name);
}

// The file's first 255 bytes as a file name. A line end at its end is dropped: a name written by an
// editor or by echo carries one, and no file name ends in one.
std::string DebugFileName(std::string name) {
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return plat::toPosixSeparators(name);
}

}  // namespace

ServerFlags ReadFlagFiles(const std::filesystem::path& root) {
    ServerFlags flags;
    flags.display = Present(root, "display.on");
    flags.trace = Present(root, "trace.on");
    flags.processDump = Present(root, "process.on");
    flags.peekLoop = Present(root, "peek.on");
    // debug.on is read: a FIFO or a device there is refused, and counts as a file that cannot be opened.
    plat::RegularFile debug =
        ReadStartFile(root / "debug.on", ServerFlags::kMaxDebugFileLength, plat::RegularFile::Oversize::Cut);
    if (debug.ok()) {
        flags.debug = true;
        std::string named = DebugFileName(std::move(debug.text()));
        if (!named.empty()) flags.debugFile = std::move(named);
    }
    return flags;
}

void ApplyDebugFlags(const ServerFlags& flags) {
    DebugFile(flags.debugFile.c_str());
    if (flags.debug && !clDebugOutputOn()) ToggleDebug();
}
