/*
 * Formats printf-style text into fixed stack buffers and shows it in the status window and, while
 * one is open, in the debug file; dprintf and the two hex dumps do so only while the debug flag is
 * on, and tprintf sends its text to the trace instead. DebugFile only stores a path, and
 * ToggleDebug opens that path on the next off-to-on switch. The flag is atomic so that a dprintf
 * that finds output off returns without taking the lock.
 */
#include "core/log/DebugPrint.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "core/log/HexDump.h"
#include "core/log/Trace.h"
#include "core/log/TraceIdNames.h"
#include "core/log/clReadable.h"
#include "core/statuswindow/StatusWindow.h"
#include "platform/base/OwnLogFile.h"

namespace {

// vsnprintf cuts longer text to fit, so an overlong message is shortened rather than dropped.
constexpr size_t kPrintLimit = 512;         // 511 characters and the zero
constexpr size_t kTracePrintLimit = 4'196;  // 4,195 characters and the zero
constexpr size_t kDebugPathLimit = 100;     // 99 characters and the zero

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Debug output: the flag, the open file and the path the next switch-on opens.
std::atomic<bool> gDebugOn{false};
// Guards gDebugFile and gDebugPath; show writes under it, so a ToggleDebug on another thread
// cannot close the file in the middle of a write.
std::mutex gDebugLock;
std::unique_ptr<std::FILE, FileCloser> gDebugFile;

// The open never blocks: a debug file that is a FIFO nobody reads fails to open rather than hold the
// server before its window exists. Only a plain file of our own is written, never through a link.
std::FILE* OpenForAppend(const char* path) {
    return plat::openOwnLogStream(path, plat::LogStart::Append);
}
char gDebugPath[kDebugPathLimit] = {};

// The window write happens outside the lock; only the file write is serialized.
void show(std::string_view text) {
    clStatusWindowWrite(text);
    std::lock_guard guard(gDebugLock);
    if (gDebugFile) {
        std::fwrite(text.data(), 1, text.size(), gDebugFile.get());
        std::fflush(gDebugFile.get());
    }
}

void showFormatted(const char* format, va_list args) {
    char text[kPrintLimit];
    // A null format or an encoding error shows nothing, while cut text still shows its first 511
    // characters.
    if (!format || std::vsnprintf(text, sizeof text, format, args) < 0) return;
    show(text);
}

// The row is passed as an argument to "%.*s" and never as a format, so a '%' in dumped bytes
// prints as itself.
void showRow(std::string_view row) {
    dprintf("%.*s", static_cast<int>(row.size()), row.data());
}

}  // namespace

void aprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    showFormatted(format, args);
    va_end(args);
}

void dprintf(const char* format, ...) {
    if (!gDebugOn.load()) return;
    va_list args;
    va_start(args, format);
    showFormatted(format, args);
    va_end(args);
}

void tprintf(const char* format, ...) {
    char text[kTracePrintLimit];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, so strlen gives what is really in
    // the buffer: a 5,000-character text gives length 5000 but traces 4,195 bytes.
    const int length = format ? std::vsnprintf(text, sizeof text, format, args) : -1;
    va_end(args);
    if (length < 0) return;
    clTrace(TRACE_COMPONENT_SYSTEM, TRACE_ID_ASCII, text, std::strlen(text));
}

void DebugFile(const char* path) {
    std::lock_guard guard(gDebugLock);
    // strncpy leaves no terminator for a path of 99 or more characters, so the next line adds one;
    // a null path stores an empty one.
    std::strncpy(gDebugPath, path ? path : "", sizeof gDebugPath - 1);
    gDebugPath[sizeof gDebugPath - 1] = '\0';
}

void ToggleDebug() {
    std::lock_guard guard(gDebugLock);
    // The check and the change both happen under the lock, so two toggles racing on different
    // threads still alternate.
    if (gDebugOn.load()) {
        gDebugOn.store(false);
        gDebugFile.reset();
        return;
    }
    gDebugOn.store(true);
    // A failed open yields null, which leaves no file, so output goes only to the window.
    if (gDebugPath[0] != '\0') gDebugFile.reset(OpenForAppend(gDebugPath));
}

bool clDebugOutputOn() {
    return gDebugOn.load();
}

bool clDebugFileOpen() {
    std::lock_guard guard(gDebugLock);
    return gDebugFile != nullptr;
}

void HexDisplay(const void* data, uint32_t length) {
    if (!gDebugOn.load() || length == 0 || !clIsReadable(data, length)) return;
    clHexRows(std::span(static_cast<const uint8_t*>(data), length), true, showRow);
}

void DumpToScreen(const char* title, const void* data, uint32_t length) {
    if (!gDebugOn.load() || length == 0 || !clIsReadable(data, length)) return;
    const std::string header = clHexHeader(clIsReadableString(title) ? title : nullptr, length);
    dprintf("%s", header.c_str());
    clHexRows(std::span(static_cast<const uint8_t*>(data), length), true, showRow);
    dprintf("\n");
}
