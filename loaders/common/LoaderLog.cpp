#include "loaders/common/LoaderLog.h"

#include <cctype>

namespace loaders {

LoaderLog::~LoaderLog() {
    if (file_ != nullptr) std::fclose(file_);
}

bool LoaderLog::Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
}

void LoaderLog::Write(const std::string& text) {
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
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    Write(buffer);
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

void LoaderLog::HexDisplay(std::span<const uint8_t> bytes) {
    if (!debug_) return;
    for (size_t offset = 0; offset < bytes.size(); offset += 16) {
        std::string hex;
        std::string text;
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8) hex += "- ";
            if (offset + i < bytes.size()) {
                char pair[4];
                const uint8_t byte = bytes[offset + i];
                std::snprintf(pair, sizeof pair, "%02X ", byte);
                hex += pair;
                text += std::isprint(byte) ? static_cast<char>(byte) : '.';
            } else {
                hex += "   ";
            }
        }
        dprintf("%04zX  %s| %s\n", offset, hex.c_str(), text.c_str());
    }
}

}  // namespace loaders
