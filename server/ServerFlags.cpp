#include "server/ServerFlags.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/DebugPrint.h"
#include "platform/base/PathMap.h"

namespace {

// The opened file's descriptor, or -1 when it cannot be opened for reading.
int OpenFlag(const std::filesystem::path& root, const char* name) {
    return ::open((root / name).c_str(), O_RDONLY | O_CLOEXEC);
}

bool Present(const std::filesystem::path& root, const char* name) {
    const int fd = OpenFlag(root, name);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The file's first 255 bytes as a file name. A line end at its end is dropped: a name written by an
// editor or by echo carries one, and no file name ends in one.
std::string ReadDebugFileName(int fd) {
    std::string name(ServerFlags::kMaxDebugFileLength, '\0');
    size_t filled = 0;
    while (filled < name.size()) {
        const ssize_t got = ::read(fd, name.data() + filled, name.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    name.resize(filled);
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
    if (const int fd = OpenFlag(root, "debug.on"); fd >= 0) {
        flags.debug = true;
        std::string named = ReadDebugFileName(fd);
        ::close(fd);
        if (!named.empty()) flags.debugFile = std::move(named);
    }
    return flags;
}

void ApplyDebugFlags(const ServerFlags& flags) {
    DebugFile(flags.debugFile.c_str());
    if (flags.debug && !clDebugOutputOn()) ToggleDebug();
}
