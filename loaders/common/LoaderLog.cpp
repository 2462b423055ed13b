/*
 * LoaderLog writes text to a log file started anew, or to standard error when none is open. A
 * sink, if set, takes the text instead, and a window callback gets a copy of each line. The printf
 * forms size each line exactly, and dprintf and HexDisplay write only in debug mode.
 */
#include "loaders/common/LoaderLog.h"

#include <ctime>

#include "core/log/HexDump.h"
#include "platform/base/OwnLogFile.h"

namespace loaders {

std::string CtimeNow() {
    const std::time_t t = std::time(nullptr);
    char buffer[32] = {};
    // On failure only a newline comes back; ctime's text already ends in one.
    if (ctime_r(&t, buffer) == nullptr) return "\n";
    return buffer;
}

LoaderLog::~LoaderLog() {
    if (file_ != nullptr) std::fclose(file_);
}

bool LoaderLog::Open(const std::string& path) {
    file_ = plat::openOwnLogStream(path, plat::LogStart::Anew, 0644);
    // Unbuffered, so each line is on disk at once.
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
}

void LoaderLog::Write(const std::string& text) {
    // A sink replaces both the file and the window copy.
    if (sink_) {
        sink_(text);
        return;
    }
    FILE* out = file_ != nullptr ? file_ : stderr;
    std::fputs(text.c_str(), out);
    std::fflush(out);
    if (window_) window_(text);
}

void LoaderLog::vwrite(const char* format, va_list args) {
    // As long as the line is: a command's bytes in hexadecimal can run to thousands of characters.
    va_list again;
    // The copy is needed because the sizing call consumes args.
    va_copy(again, args);
    // A zero or negative length writes nothing.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length > 0) {
        std::string line(static_cast<size_t>(length), '\0');
        // size()+1 leaves room for the terminator vsnprintf writes.
        std::vsnprintf(line.data(), line.size() + 1, format, again);
        Write(line);
    }
    va_end(again);
}

void LoaderLog::aprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(format, args);
    va_end(args);
}

void LoaderLog::dprintf(const char* format, ...) {
    if (!debug_) return;
    va_list args;
    va_start(args, format);
    vwrite(format, args);
    va_end(args);
}

void LoaderLog::WriteHexRows(std::span<const uint8_t> bytes, std::string_view dotted) {
    clHexRows(bytes, true, [&](std::string_view row) {
        std::string line(row);
        if (!dotted.empty()) {
            // The character column follows the first " | ": the hex part holds none.
            for (size_t i = line.find(" | ") + 3; i < line.size(); ++i)
                if (dotted.find(line[i]) != std::string_view::npos) line[i] = '.';
        }
        Write(line);
    });
}

void LoaderLog::HexDisplay(std::span<const uint8_t> bytes, std::string_view dotted) {
    if (debug_) WriteHexRows(bytes, dotted);
}

}  // namespace loaders
