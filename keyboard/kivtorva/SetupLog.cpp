#include "keyboard/kivtorva/SetupLog.h"

#include <cstdarg>

namespace torva {

bool SetupLog::open(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "w");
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
