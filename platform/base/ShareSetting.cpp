/*
 * Reads a per-user share from an environment variable as a whole number, falling back unless it is
 * one in range.
 */
#include "platform/base/ShareSetting.h"

#include <cstdlib>

namespace plat {

size_t shareSetting(const char* variable, size_t fallback, size_t most) {
    const char* text = std::getenv(variable);
    // A leading digit is required, so signs and blanks that strtoull would accept are refused.
    if (text == nullptr || *text < '0' || *text > '9') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || value == 0 || value > most) return fallback;
    return static_cast<size_t>(value);
}

}  // namespace plat
