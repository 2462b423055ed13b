/*
 * Writes a control's trace lines to the path evaluateControlTrace gives for the keyword. The
 * constructor opens an appending stream only when the switch is on, and makes it unbuffered when
 * asked. line and verboseLine format through write. trap reopens the file for a single line, so a
 * trap is logged even when the instance's stream is closed.
 */
#include "opos/controls/ControlTrace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "opos/common/CLogFile.h"
#include "opos/common/TraceSwitches.h"
#include "platform/base/OwnLogFile.h"

namespace opos {

ControlTrace::ControlTrace(std::string_view keyword, std::string_view tag) : tag_(tag) {
    const ControlTraceSettings settings = evaluateControlTrace(keyword);
    path_ = settings.path;
    verbose_ = settings.verbose;
    if (settings.on) {
        stream_.reset(plat::openOwnLogStream(path_, plat::LogStart::Append, 0644));
        // setvbuf must come before any output on the stream, which is why it directly follows the
        // open; unbuffered, every fwrite goes straight to the file.
        if (stream_ && settings.unbuffered) std::setvbuf(stream_.get(), nullptr, _IONBF, 0);
    }
}

ControlTrace::~ControlTrace() = default;

void ControlTrace::write(FILE* stream, const char* format, va_list args) {
    // A control's line has no length limit (a device name or a string property may be long): it is
    // formatted whole, measured first.
    va_list measure;
    // The first pass consumes a va_list, so the measuring pass uses a copy and the original is
    // left for the real formatting.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatting error yields a negative length and the line is dropped.
    if (length < 0) return;
    std::string text(static_cast<size_t>(length), '\0');
    // The size passed includes room for the terminator that vsnprintf writes after the text.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    const std::string whole = traceLinePrefix() + tag_ + ": " + text + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stream);
}

void ControlTrace::line(const char* format, ...) {
    if (!stream_) return;
    va_list args;
    va_start(args, format);
    write(stream_.get(), format, args);
    va_end(args);
}

void ControlTrace::verboseLine(const char* format, ...) {
    if (!stream_ || !verbose_) return;
    va_list args;
    va_start(args, format);
    write(stream_.get(), format, args);
    va_end(args);
}

void ControlTrace::trap(const char* text) {
    // Without a log path there is nowhere to write, and the trap is silently skipped.
    if (path_.empty()) return;
    const Stream stream(plat::openOwnLogStream(path_, plat::LogStart::Append, 0644));
    if (!stream) return;
    const std::string whole = traceLinePrefix() + tag_ + ": " + text + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stream.get());
}

}  // namespace opos
