// A control instance's trace: its own stream on the shared OPOS log file, opened in the constructor when
// the control's switch is on and closed with the instance. Every line is "<prefix><TAG>: <text>\n",
// written whole in one call, so lines of several threads never mix inside a line.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace opos {

class ControlTrace {
  public:
    ControlTrace(std::string_view keyword, std::string_view tag);
    ~ControlTrace();
    ControlTrace(const ControlTrace&) = delete;
    ControlTrace& operator=(const ControlTrace&) = delete;

    bool isOpen() const { return stream_ != nullptr; }
    bool verbose() const { return verbose_; }
    // A line whenever the stream is open; a verbose one needs the verbose switch too.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void verboseLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A trap line goes to the log path even with the trace off: the file is opened for it alone.
    void trap(const char* text);

  private:
    struct Closer {
        void operator()(FILE* stream) const { std::fclose(stream); }
    };
    using Stream = std::unique_ptr<FILE, Closer>;

    void write(FILE* stream, const char* format, va_list args);
    std::string tag_;
    std::string path_;
    bool verbose_ = false;
    Stream stream_;
};

}  // namespace opos
