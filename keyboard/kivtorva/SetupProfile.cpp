#include "keyboard/kivtorva/SetupProfile.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace torva {

namespace {

// One line as the profile is read: at most 79 characters, a longer line going on in the next.
constexpr int kLineRoom = 80;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string SetupProfile::value(std::string_view key, std::string_view fallback) const {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path_.c_str(), "r"));
    if (!file) return std::string(fallback);
    char line[kLineRoom];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        if (line[0] == '!' || line[0] == '\n' || line[0] == '\0') continue;
        // Only a line end goes: a last line without one keeps its last character.
        size_t length = std::strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
        if (length < key.size()) continue;
        if (strncasecmp(line, std::string(key).c_str(), key.size()) == 0)
            return std::string(line + key.size());
    }
    return std::string(fallback);
}

}  // namespace torva
