/*
 * Converts UTF-8 text to UTF-16 little-endian bytes within a unit budget, and reads a file up to a
 * byte bound. The converter decodes one sequence at a time. Anything malformed becomes U+FFFD, and
 * decoding then moves past only the lead byte, so a bad byte never swallows the valid bytes after
 * it.
 */
#include "platform/usbhost/LinuxText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/UniqueFd.h"

namespace plat::linuxtext {

std::vector<uint8_t> utf8ToUtf16Le(std::string_view text, size_t maxUnits) {
    std::vector<uint8_t> out;
    size_t units = 0;
    auto put = [&](char32_t unit) {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8 & 0xFF));
        ++units;
    };
    // The text ends at its first NUL even when the view goes on past it.
    for (size_t i = 0; i < text.size() && text[i] != '\0';) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The lead byte's high bits give the count of continuation bytes. The value 4 marks a byte
        // that cannot lead (a stray continuation, or 0xF8 and up), which stays U+FFFD.
        const size_t extra = lead < 0x80             ? 0
                             : (lead & 0xE0) == 0xC0 ? 1
                             : (lead & 0xF0) == 0xE0 ? 2
                             : (lead & 0xF8) == 0xF0 ? 3
                                                     : 4;
        char32_t cp = 0xFFFD;
        size_t length = 1;
        if (extra == 0) {
            cp = lead;
        } else if (extra < 4 && i + extra < text.size()) {
            // 0x3F >> extra keeps the lead's payload bits: for a two-byte lead (extra 1) that mask
            // is 0x1F, which is five bits.
            char32_t v = lead & (0x3Fu >> extra);
            bool ok = true;
            for (size_t k = 1; k <= extra; ++k) {
                const auto c = static_cast<uint8_t>(text[i + k]);
                ok = ok && (c & 0xC0) == 0x80;
                v = v << 6 | (c & 0x3Fu);
            }
            // Overlong forms, surrogates and values past the last code point are malformed.
            static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
            if (ok && v >= kLeast[extra] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                length = 1 + extra;
            }
        }
        // Example: U+1F600 less 0x10000 is 0xF600, which gives units 0xD83D and 0xDE00. Both must
        // fit in the budget or neither is written.
        if (cp >= 0x10000) {
            if (units + 2 > maxUnits) break;
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            if (units + 1 > maxUnits) break;
            put(cp);
        }
        // On a malformed sequence, length stays 1, so decoding resumes at the very next byte.
        i += length;
    }
    return out;
}

bool readBounded(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    // O_NONBLOCK keeps the open and the reads from waiting on a file that has nothing to give.
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return false;
    // The buffer is sized to the bound first and shrunk to what arrived, so a longer file is cut
    // at maxBytes.
    out.resize(maxBytes);
    size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::read(fd.get(), out.data() + got, maxBytes - got);
        // A read interrupted by a signal is retried; any other error empties out and fails.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            return false;
        }
        // End of file stops early, and the bytes read so far are the answer.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

}  // namespace plat::linuxtext
