/*
 * Turns the four KIV_OPOS_* environment variables into trace settings, with two separate rule
 * sets. The service object's helpers compare without case and accept any prefix of "on" or an
 * "on:cdso" anywhere in the value. The controls' helpers accept an exact "on"/"ON" or the keyword
 * in exactly two casings. Both fall back to defaultTraceLogPath when no file is named.
 */
#include "opos/common/TraceSwitches.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/base/InstallRoot.h"

namespace opos {

namespace {

constexpr size_t kControlPathField = 300;

// The value, compared without case with `word` over the value's own length ("o" and "" match "on").
bool prefixOfNoCase(const char* value, const char* word) {
    // A value longer than the word never matches, so "only" is refused while "o" and "On" pass.
    return ::strncasecmp(value, word, std::strlen(value)) == 0 && std::strlen(value) <= std::strlen(word);
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool serviceObjectSwitch(const char* value) {
    // lower() makes the "on:cdso" search blind to case, so "ON:CDSO" anywhere in a comma list
    // switches the service object on.
    return prefixOfNoCase(value, "on") || lower(value).find("on:cdso") != std::string::npos;
}

std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

bool controlSwitch(const char* value, std::string_view keyword) {
    if (!value) return false;
    const std::string_view v(value);
    // Only lower and upper case are tried, so "On:Tonco" stays off; the search is a substring
    // search, so "x,ON:TONCO" switches on.
    return v == "on" || v == "ON" || v.find(keyword) != std::string_view::npos ||
           v.find(upper(keyword)) != std::string_view::npos;
}

}  // namespace

std::string defaultTraceLogPath() {
    return (plat::installRoot() / "log" / "kivopos.log").string();
}

void evaluateServiceObjectTrace(CLogFile& log, std::atomic<bool>& verbose) {
    const char* file = std::getenv("KIV_OPOS_LOG_FILE");
    const std::string path = file ? file : defaultTraceLogPath();
    const char* trace = std::getenv("KIV_OPOS_TRACE");
    if (!trace || !serviceObjectSwitch(trace)) return;
    // Any prefix of "off" in any case, the empty value included, turns flushing off; "offline"
    // leaves it on.
    int flush = 1;
    if (const char* f = std::getenv("KIV_OPOS_FLUSH"); f && prefixOfNoCase(f, "off")) flush = 0;
    log.Open(path.c_str(), "CD", flush);
    // verbose is only ever set, and only after the log was opened.
    if (const char* all = std::getenv("KIV_OPOS_TRACE_ALL"); all && serviceObjectSwitch(all)) verbose = true;
}

ControlTraceSettings evaluateControlTrace(std::string_view keyword) {
    ControlTraceSettings s;
    const char* file = std::getenv("KIV_OPOS_LOG_FILE");
    // A path that does not fit the field is not cut to another file's name: the trace stays off.
    if (!file)
        s.path = defaultTraceLogPath();
    else if (std::strlen(file) < kControlPathField)
        s.path = file;
    // An empty path, from a KIV_OPOS_LOG_FILE too long for the field, keeps the trace off whatever
    // KIV_OPOS_TRACE says.
    s.on = controlSwitch(std::getenv("KIV_OPOS_TRACE"), keyword) && !s.path.empty();
    const char* flush = std::getenv("KIV_OPOS_FLUSH");
    // Unlike the service object's rule, only the exact "off" or "OFF" buffers output; "Off", "of"
    // and "" leave it unbuffered.
    s.unbuffered = !flush || (std::strcmp(flush, "off") != 0 && std::strcmp(flush, "OFF") != 0);
    s.verbose = controlSwitch(std::getenv("KIV_OPOS_TRACE_ALL"), keyword);
    return s;
}

}  // namespace opos
