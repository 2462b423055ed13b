/*
 * Writes the service object's trace lines. Open publishes an append-mode descriptor once, after it
 * has set the tag and the flush flag. WriteLine reads that descriptor without a lock, formats the
 * message, prefixes it with traceLinePrefix and the tag, and writes the line in a single write
 * call.
 */
#include "opos/common/CLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/base/Clock.h"
#include "platform/base/OwnLogFile.h"
#include "platform/sync/Sync.h"

namespace opos {

CLogFile::~CLogFile() {
    // The exchange to -1 makes the close happen once and leaves IsOpen false afterwards.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

int CLogFile::Open(const char* path, const char* tag, int flush) {
    if (!path || !*path || !tag || !*tag) return 0;
    std::lock_guard guard(openLock_);
    // A second Open, even with another path, keeps the first file.
    if (IsOpen()) return 0;
    // Appending: the position is the file's end at every write, whoever else writes to it.
    const int fd = plat::openOwnLog(path, plat::LogStart::Append, 0644);
    if (fd < 0) return 0;
    tag_ = std::string(tag) + " ";
    flush_ = flush;
    // The release pairs with WriteLine's acquire load, so a writer that sees the descriptor also
    // sees tag_ and flush_.
    fd_.store(fd, std::memory_order_release);
    return 1;
}

std::string traceLinePrefix() {
    const auto now = plat::clock().wallNow();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Example: ms 1234567 gives seconds 1234, and ms % 1000 prints as .567.
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%04d%02d%02d %02d:%02d:%02d.%03hu P%02x/T%02x ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<unsigned short>(ms % 1000), static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(plat::currentThreadId()));
    return prefix;
}

int CLogFile::WriteLine(const char* format, ...) {
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0) return 0;
    char message[kMaxLine];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = traceLinePrefix() + tag_ + message;
    // The cut leaves room for CR LF, so a line never exceeds kMaxLine bytes; vsnprintf has already
    // cut the message to kMaxLine - 1 characters.
    if (line.size() > kMaxLine - 2) line.resize(kMaxLine - 2);
    line += "\r\n";
    // One write per line; with flushing off the line still goes whole to the file.
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 1 : 0;
}

}  // namespace opos
