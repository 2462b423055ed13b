// mksyslevel OUTPUT VERSION RELEASE MODIFICATION: writes the SYSLEVEL file (server/SysLevel.h) of the
// system's version into OUTPUT. A build tool: the install tree's syslevel.kiv is made with it, from the
// project's version, so that the server's banner and its answer to a version request agree.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "server/SysLevel.h"

namespace {

bool Number(const char* text, long max, uint8_t& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > max) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    COMD::VersionRecord record;
    if (argc != 5 || !Number(argv[2], 15, record.version) || !Number(argv[3], 15, record.release) ||
        !Number(argv[4], 255, record.modification)) {
        std::fputs("usage: mksyslevel OUTPUT VERSION(0-15) RELEASE(0-15) MODIFICATION(0-255)\n", stderr);
        return 2;
    }
    const auto bytes = SysLevelFileBytes(record);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "mksyslevel: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
