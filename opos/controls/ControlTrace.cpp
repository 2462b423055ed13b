#include "opos/controls/ControlTrace.h"

#include <cstdarg>

#include "opos/common/CLogFile.h"
#include "opos/common/TraceSwitches.h"

namespace opos {

ControlTrace::ControlTrace(std::string_view keyword, std::string_view tag) : tag_(tag) {
    const ControlTraceSettings settings = evaluateControlTrace(keyword);
    path_ = settings.path;
    verbose_ = settings.verbose;
    if (settings.on) {
        stream_.reset(std::fopen(path_.c_str(), "ae"));
        if (stream_ && settings.unbuffered) std::setvbuf(stream_.get(), nullptr, _IONBF, 0);
    }
}

ControlTrace::~ControlTrace() = default;

void ControlTrace::write(FILE* stream, const char* format, va_list args) {
    char text[CLogFile::kMaxLine];
    std::vsnprintf(text, sizeof text, format, args);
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
    if (path_.empty()) return;
    const Stream stream(std::fopen(path_.c_str(), "ae"));
    if (!stream) return;
    const std::string whole = traceLinePrefix() + tag_ + ": " + text + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stream.get());
}

}  // namespace opos
