// Where a download program's lines go: its log file (root/log/<name>.log, or the standard error stream
// when that cannot be opened) and, for the text-window programs, the window. Every line is flushed.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace loaders {

// The local date and time in ctime's form: "Thu Dec 17 22:10:23 2026\n", its own line end included, so
// that a "Start:  %s\n" line is followed by an empty line.
std::string CtimeNow();

class LoaderLog {
  public:
    LoaderLog() = default;
    ~LoaderLog();
    LoaderLog(const LoaderLog&) = delete;
    LoaderLog& operator=(const LoaderLog&) = delete;

    // Opens (truncating) the log file; false when it cannot, and the lines go to stderr.
    bool Open(const std::string& path);
    // Lines also go to `window` from now on (null: no more).
    void SetWindowSink(std::function<void(const std::string&)> window) { window_ = std::move(window); }
    // Tests: every line to `sink` instead of a file.
    void SetSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    void SetDebug(bool debug) { debug_ = debug; }
    bool Debug() const { return debug_; }

    // Formats the line, however long, and writes it.
    void aprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same, only with -X.
    void dprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Write(const std::string& text);
    // The status window's hex rows (core/log/HexDump.h): "0000: ", 16 bytes in hexadecimal with "- "
    // before the ninth, the last row filled with "-- ", then " | " and the characters, where a byte of
    // `dotted` shows as "." like an unprintable one. Always written.
    void WriteHexRows(std::span<const uint8_t> bytes, std::string_view dotted = {});
    // The same through dprintf: only with -X.
    void HexDisplay(std::span<const uint8_t> bytes, std::string_view dotted = {});

  private:
    void vwrite(const char* format, va_list args);

    FILE* file_ = nullptr;
    std::function<void(const std::string&)> window_;
    std::function<void(const std::string&)> sink_;
    bool debug_ = false;
};

}  // namespace loaders
