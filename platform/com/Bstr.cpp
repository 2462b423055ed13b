/*
 * Allocates each BSTR as one malloc block holding a four-byte byte count, the UTF-16 text and a
 * zero terminator. It converts to and from ANSI through the code page, one unit per byte going in
 * and surrogate pairs joined coming out.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/CodePage.h"

namespace plat {

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    // This caps the length so that length*2 plus six bytes of prefix and terminator fits in 32
    // bits; a larger length gives null.
    if (length > (UINT32_MAX - 6) / 2) return nullptr;
    const uint32_t bytes = length * 2;
    auto* block = static_cast<uint8_t*>(std::malloc(4 + bytes + 2));
    if (!block) return nullptr;
    // The prefix holds bytes, not characters, and SysStringLen halves it, so 3 characters store 6.
    std::memcpy(block, &bytes, 4);
    auto* chars = reinterpret_cast<OLECHAR*>(block + 4);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<uint8_t*>(text) - 4);
}

uint32_t SysStringLen(BSTR text) {
    if (!text) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - 4, 4);
    return bytes / 2;
}

std::u16string_view bstrView(BSTR text) {
    return {text ? text : u"", SysStringLen(text)};
}

BSTR bstrFromAnsi(std::string_view ansi) {
    std::u16string wide(ansi.size(), u'\0');
    // Every byte of the page is a character of the basic plane, so one byte gives one UTF-16 unit.
    for (size_t i = 0; i < ansi.size(); ++i)
        wide[i] = static_cast<char16_t>(ansiToUnicode(static_cast<uint8_t>(ansi[i])));
    return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

std::string bstrToAnsi(const OLECHAR* text, uint32_t length) {
    std::string out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        char32_t ch = text[i];
        // A high surrogate followed by a low one is one code point, and both units are consumed.
        // For example, 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        const int byte = unicodeToAnsi(ch);
        out.push_back(byte < 0 ? kUnmappableChar : static_cast<char>(byte));
    }
    return out;
}

std::string bstrToAnsi(const OLECHAR* text) {
    if (!text) return {};
    uint32_t n = 0;
    while (text[n]) ++n;
    return bstrToAnsi(text, n);
}

}  // namespace plat
