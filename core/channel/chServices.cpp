#include "core/channel/chServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/objects/COMD.h"
#include "core/requests/PosStatus.h"
#include "platform/base/Clock.h"
#include "platform/base/CodePage.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/PathMap.h"
#include "platform/base/WinError.h"

namespace {

constexpr int kMaxPathLength = 260;
// The longest environment value the search reads.
constexpr size_t kMaxVariableValue = 511;
// Font files are a few kilobytes; anything far larger is not one and is not read into memory.
constexpr off_t kMaxFontFileBytes = 16 * 1024 * 1024;

// A name that stays inside its directory: no separator of either kind, no parent reference.
bool isSafeName(std::string_view name) {
    return plat::isPlainFileName(name) && name.find("..") == std::string_view::npos;
}

// The file the search finds in `directory`, as a full path; empty when it is not there.
std::string candidate(std::string_view directory, std::string_view file) {
    if (directory.empty()) return {};
    std::string path(directory);
    if (path.back() != '/') path += '/';
    path += file;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    if (path.front() != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return {};
        path = std::string(cwd) + "/" + path;
    }
    return path;
}

// The system's error of a search: 0 and the path, or ERROR_ENVVAR_NOT_FOUND, ERROR_FILE_NOT_FOUND,
// ERROR_BUFFER_OVERFLOW, ERROR_INVALID_NAME.
uint32_t searchPath(const char* file, const char* variable, std::string& found) {
    const char* value = std::getenv(variable);
    if (!value) return plat::ERROR_ENVVAR_NOT_FOUND;
    if (std::strlen(value) > kMaxVariableValue) return plat::ERROR_BUFFER_OVERFLOW;
    if (!isSafeName(file)) return plat::ERROR_INVALID_NAME;
    std::string_view list(value);
    while (true) {
        const size_t colon = list.find(':');
        found = candidate(list.substr(0, colon), file);
        if (!found.empty()) return 0;
        if (colon == std::string_view::npos) return plat::ERROR_FILE_NOT_FOUND;
        list.remove_prefix(colon + 1);
    }
}

}  // namespace

int chSleep(unsigned long milliseconds) {
    plat::sleepMs(static_cast<uint32_t>(std::min<unsigned long>(milliseconds, plat::INFINITE - 1)));
    return 0;
}

std::optional<std::vector<uint8_t>> chLoadFontFile(const char* fileName) {
    if (!fileName || !isSafeName(fileName)) return std::nullopt;
    const std::string home =
        pcomd && pcomd->homeDirectory[0] ? std::string(pcomd->homeDirectory) : plat::installRoot().string();
    const std::string path = home + "/fonts/" + fileName;
    // Not blocking on a FIFO or device that someone put there: only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> contents;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFontFileBytes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == bytes.size()) contents = std::move(bytes);
    }
    close(fd);
    return contents;
}

int chSearchPath(const char* file, const char* variable, char* out, int outLength) {
    if (outLength <= 0 || chCheckBuffer(out, static_cast<unsigned long>(outLength), chAccessWrite) != 0 ||
        chCheckBuffer(file, 0, chAccessString) != 0 || chCheckBuffer(variable, 0, chAccessString) != 0) {
        return POSERR_SYS_INVALID_ADDRESS;
    }
    out[0] = '\0';
    // A variable that is missing or empty gives nothing to search.
    const char* value = std::getenv(variable);
    if (!value || !*value) return POSERR_SYS_INTERNAL_ERROR;
    std::string found;
    uint32_t error = searchPath(file, variable, found);
    if (!error && found.size() + 1 > static_cast<size_t>(outLength)) error = plat::ERROR_BUFFER_OVERFLOW;
    switch (error) {
        case 0:
            std::memcpy(out, found.c_str(), found.size() + 1);
            return 0;
        case plat::ERROR_FILE_NOT_FOUND:
        case plat::ERROR_ENVVAR_NOT_FOUND:
            return POSERR_SYS_INVALID_FILE;
        case plat::ERROR_BUFFER_OVERFLOW:
            return POSERR_SYS_BUFFER_TOO_SMALL;
        default:
            return POSERR_SYS_INTERNAL_ERROR;
    }
}

int QueryOemCodePage(uint16_t& codePage) {
    codePage = static_cast<uint16_t>(plat::kOemCodePage);
    return 0;
}

int MaxPathLength() {
    return kMaxPathLength;
}
