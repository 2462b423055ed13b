#include "keyboard/kivtorva/SetupLog.h"

#include <cstdarg>

#include "platform/base/OwnLogFile.h"

namespace torva {

bool SetupLog::open(const std::string& path) {
    close();
    // Made anew at every run, but only a file of our own: never through a link someone put at its name.
    file_ = plat::openOwnLogStream(path, plat::LogStart::Anew, 0644);
    return file_ != nullptr;
}

void SetupLog::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void SetupLog::write(const char* label) {
    if (file_ == nullptr) return;
    std::fputs(label, file_);
    std::fflush(file_);
}

void SetupLog::write(const char* label, const char* format, ...) {
    if (file_ == nullptr) return;
    std::fputs(label, file_);
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fflush(file_);
}

}  // namespace torva
