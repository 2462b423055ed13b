/*
 * Reads a start file through plat::RegularFile::read with a byte cap and an oversize policy. When
 * the read refuses the file, it reports the file on stderr and in the error log. It returns the
 * refused result either way, so the caller decides what to do with it.
 */
#include "server/StartFiles.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"

namespace {

constexpr char kModule[] = "StartFiles.cpp, kivctrl, Vesk device server";

}  // namespace

plat::RegularFile ReadStartFile(const std::filesystem::path& path, size_t maxBytes,
                                plat::RegularFile::Oversize oversize) {
    plat::RegularFile file = plat::RegularFile::read(path, maxBytes, oversize);
    if (!file.refused()) return file;
    const std::string name = path.string();
    std::fprintf(stderr, "KIVCTRL: %s: %s; not used\n", name.c_str(), file.why().c_str());
    // The log's minor code is the file's mode for a file that is not plain, and otherwise the cap
    // clamped to 32 bits. For example, a cap of 2^33 bytes logs 4294967295.
    const uint32_t minor = file.status() == plat::RegularFile::Status::NotPlain
                               ? static_cast<uint32_t>(file.info().st_mode)
                               : static_cast<uint32_t>(std::min<size_t>(maxBytes, UINT32_MAX));
    clErrorLog(kEventStartFileRefused, POSERR_SYS_INVALID_FILE, minor, kModule, nullptr, 0, name.data(),
               static_cast<uint16_t>(std::min<size_t>(name.size(), 260)));
    return file;
}
