#include "platform/base/ObjectName.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/base/WinError.h"

namespace plat {

namespace {

bool safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// `dots`: whether "." stays as it is (in a name) or is escaped too (in a namespace, so that the "."
// after it always ends it).
void escapeInto(std::string_view text, std::string& out, bool dots = true) {
    for (unsigned char c : text) {
        if (safe(c) && (dots || c != '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "_%02X", c);
            out += buf;
        }
    }
}

uint64_t fnv1a(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// "/vesk.<uid>." or, with a namespace, "/vesk.<uid>~<escaped namespace>.": the keys of one namespace
// never start with the prefix of another, nor with that of no namespace.
std::string keyPrefix() {
    std::string out = "/vesk." + std::to_string(objectOwner());
    if (const char* ns = std::getenv("VESK_NAMESPACE"); ns && *ns) {
        out += "~";
        escapeInto(std::string_view(ns).substr(0, 64), out, false);
    }
    out += ".";
    return out;
}

}  // namespace

uint32_t objectOwner() {
    // Asking with an id no user has changes nothing and answers the current one.
    return static_cast<uint32_t>(::setfsuid(static_cast<uid_t>(-1)));
}

std::string objectKeyPrefix() {
    return keyPrefix();
}

uint32_t objectKey(std::string_view name, std::string& key) {
    key.clear();
    for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    if (name.empty() || name.size() > kMaxObjectName) return ERROR_INVALID_NAME;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return ERROR_INVALID_NAME;
    }
    std::string out = keyPrefix();
    escapeInto(name, out);
    // NAME_MAX is 255: a long escaped name keeps its head and gains a hash of the whole name.
    constexpr size_t kLimit = 240;
    if (out.size() > kLimit) {
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
        out.resize(kLimit - 17);
        out += tail;
    }
    key = std::move(out);
    return ERROR_SUCCESS;
}

}  // namespace plat
