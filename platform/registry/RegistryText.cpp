/*
 * Converts a tree of registry roots to the store's text form and back. Writing walks each root
 * depth first and gives each key a section line of its escaped path, followed by one line per
 * value in the form that fits its type and data. Reading checks the header line, then passes every
 * later line to a Parser that tracks the current section and refuses repeated sections and
 * repeated value names. The first line that fails stops the parse with ERROR_REGISTRY_CORRUPT and
 * records that line's number and text.
 */
#include "platform/registry/RegistryText.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "platform/base/WinError.h"
#include "platform/registry/RegistryLimits.h"

namespace plat::reg {

namespace {

// The first line must equal this exactly; no other first line is accepted.
constexpr std::string_view kHeader = "VESK REGISTRY 1";
// Type codes that have their own forms: REG_SZ, REG_BINARY and REG_DWORD. Every other type is
// written as hex(T).
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr char kHexDigits[] = "0123456789abcdef";

// Printable ASCII, space through tilde. Every other byte is escaped when written and refused when
// it appears unescaped on reading.
bool isPlain(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hex digits at s[pos]; false when they are not there.
bool hexByte(std::string_view s, size_t pos, uint8_t& out) {
    if (pos + 2 > s.size()) return false;
    int hi = hexValue(s[pos]);
    int lo = hexValue(s[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    // Example: "7f" gives 7 << 4 | 15 = 0x7f. Upper and lower case digits are both read, but only
    // lower case is written.
    out = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

void appendHexByte(std::string& out, uint8_t b) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
}

// ---- writing ----

void appendKeyName(std::string& out, std::string_view name) {
    for (char c : name) {
        auto b = static_cast<uint8_t>(c);
        // '\' separates path components and '%' starts an escape, so both are escaped even though
        // they are printable: "a%b" is written "a%25b".
        if (isPlain(b) && c != '%' && c != '\\') {
            out.push_back(c);
        } else {
            out.push_back('%');
            appendHexByte(out, b);
        }
    }
}

void appendQuoted(std::string& out, std::span<const char> text) {
    out.push_back('"');
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        // Quote and backslash are printable but must be escaped, so they are tested before
        // isPlain.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (isPlain(b)) {
            out.push_back(c);
        } else {
            out += "\\x";
            appendHexByte(out, b);
        }
    }
    out.push_back('"');
}

void appendHexList(std::string& out, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(',');
        appendHexByte(out, data[i]);
    }
}

bool isPlainString(const RegValue& v) {
    // Only a REG_SZ whose single zero byte is its last byte can be quoted. "ab\0" qualifies;
    // "a\0b\0", or data with no terminator, is written as hex(1).
    if (v.type != kRegSz || v.data.empty() || v.data.back() != 0) return false;
    return std::find(v.data.begin(), v.data.end() - 1, 0) == v.data.end() - 1;
}

void appendValue(std::string& out, const RegValue& v) {
    if (v.name.empty()) {
        out.push_back('@');
    } else {
        appendQuoted(out, v.name);
    }
    out.push_back('=');
    if (isPlainString(v)) {
        // The terminating zero is left out because parseValueData appends it again.
        std::span<const uint8_t> text(v.data.data(), v.data.size() - 1);
        appendQuoted(out, std::span(reinterpret_cast<const char*>(text.data()), text.size()));
    } else if (v.type == kRegDword && v.data.size() == 4) {
        out += "dword:";
        // The bytes are little-endian: data 78 56 34 12 is written dword:12345678.
        for (int i = 3; i >= 0; --i) appendHexByte(out, v.data[i]);
    } else {
        if (v.type == kRegBinary) {
            out += "hex:";
        } else {
            // The type is written in lower-case hex with no leading zeros: 7 gives "hex(7):",
            // 0x20000 gives "hex(20000):", and 0 gives "hex(0):".
            out += "hex(";
            char digits[8];
            int n = 0;
            uint32_t t = v.type;
            do {
                digits[n++] = kHexDigits[t & 0xF];
                t >>= 4;
            } while (t);
            while (n) out.push_back(digits[--n]);
            out += "):";
        }
        appendHexList(out, v.data);
    }
    out.push_back('\n');
}

void appendKey(std::string& out, const RegKeyNode& node, const std::string& path, bool isRoot) {
    // A root gets a section only when it holds values. Every other key always gets one, so an
    // empty key still comes back when the text is read.
    if (!isRoot || !node.values.empty()) {
        out += "\n[";
        out += path;
        out += "]\n";
        for (const RegValue& v : node.values) appendValue(out, v);
    }
    // Children are written in the order of the children map. Each child's path extends the
    // parent's path with one escaped component.
    for (const auto& [folded, child] : node.children) {
        std::string childPath = path;
        childPath.push_back('\\');
        appendKeyName(childPath, child->name);
        appendKey(out, *child, childPath, false);
    }
}

// ---- reading ----

bool decodeKeyName(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        auto b = static_cast<uint8_t>(in[i]);
        // Only the raw characters must be printable. A %HH escape may produce any byte except zero
        // and '\', which would split the component.
        if (!isPlain(b)) return false;
        if (in[i] == '%') {
            if (!hexByte(in, i + 1, b)) return false;
            i += 2;
            if (b == 0 || b == '\\') return false;
        }
        out.push_back(static_cast<char>(b));
        if (out.size() > kMaxKeyNameLength) return false;
    }
    // An empty component, as from "A\\B" written with two backslashes or from a trailing
    // backslash, is refused.
    return !out.empty();
}

// A quoted text starting at line[pos]; pos ends past the closing quote.
bool parseQuoted(std::string_view line, size_t& pos, std::string& out, size_t limit) {
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (!isPlain(static_cast<uint8_t>(c))) return false;
        if (c == '\\') {
            if (++pos >= line.size()) return false;
            c = line[pos];
            if (c == 'x') {
                uint8_t b;
                if (!hexByte(line, pos + 1, b)) return false;
                pos += 2;
                c = static_cast<char>(b);
            } else if (c != '"' && c != '\\') {
                return false;
            }
        }
        // The limit counts decoded bytes. Value data uses kMaxValueBytes - 1, so the data plus its
        // zero terminator fits within kMaxValueBytes.
        if (out.size() >= limit) return false;
        out.push_back(c);
    }
    return false;
}

bool parseHexList(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    if (s.empty()) return true;
    // n bytes take 3n - 1 characters. For example, "01,02,ff" is 8 characters, and 8 / 3 + 1 gives
    // 3 bytes. An empty list gives empty data.
    if (s.size() % 3 != 2 || s.size() / 3 + 1 > kMaxValueBytes) return false;
    out.reserve(s.size() / 3 + 1);
    for (size_t pos = 0;; pos += 3) {
        uint8_t b;
        if (!hexByte(s, pos, b)) return false;
        out.push_back(b);
        if (pos + 2 == s.size()) return true;
        if (s[pos + 2] != ',') return false;
    }
}

bool parseValueData(std::string_view s, RegValue& v) {
    if (!s.empty() && s[0] == '"') {
        size_t pos = 0;
        std::string text;
        // Nothing may follow the closing quote.
        if (!parseQuoted(s, pos, text, kMaxValueBytes - 1) || pos != s.size()) return false;
        v.type = kRegSz;
        v.data.assign(text.begin(), text.end());
        v.data.push_back(0);
        return true;
    }
    if (s.starts_with("dword:")) {
        s.remove_prefix(6);
        uint8_t b[4];
        // Exactly eight digits are required. The first pair is the most significant byte, so it is
        // stored last.
        if (s.size() != 8) return false;
        for (int i = 0; i < 4; ++i)
            if (!hexByte(s, 2 * i, b[3 - i])) return false;
        v.type = kRegDword;
        v.data.assign(b, b + 4);
        return true;
    }
    if (s.starts_with("hex:")) {
        v.type = kRegBinary;
        return parseHexList(s.substr(4), v.data);
    }
    if (s.starts_with("hex(")) {
        s.remove_prefix(4);
        size_t close = s.find("):");
        // A missing "):" gives npos, which is over 8 and so refused, as is "hex():". At most eight
        // digits keep the type within 32 bits.
        if (close == 0 || close > 8) return false;
        uint32_t type = 0;
        for (size_t i = 0; i < close; ++i) {
            int d = hexValue(s[i]);
            if (d < 0) return false;
            type = type << 4 | static_cast<uint32_t>(d);
        }
        v.type = type;
        return parseHexList(s.substr(close + 2), v.data);
    }
    return false;
}

class Parser {
  public:
    explicit Parser(RegRoots& roots) : roots_(roots) {}

    bool line(std::string_view text) {
        // Lines are dispatched on their first character. Anything else, including leading
        // whitespace, makes the whole text corrupt.
        if (text.empty() || text[0] == ';') return true;
        if (text[0] == '[') return section(text);
        if (text[0] == '"' || text[0] == '@') return value(text);
        return false;
    }

  private:
    bool section(std::string_view text) {
        if (text.size() < 2 || text.back() != ']') return false;
        std::string_view path = text.substr(1, text.size() - 2);
        size_t sep = path.find('\\');
        std::string_view rootName = path.substr(0, sep);
        RegKeyNode* node = nullptr;
        for (size_t i = 0; i < kRootCount; ++i)
            if (sameName(rootName, kRootNames[i])) node = roots_[i].get();
        if (!node) return false;
        size_t depth = 0;
        std::string name;
        // Missing keys are created one component at a time. The depth counts every component after
        // the root, so a path deeper than kMaxKeyDepth is refused.
        while (sep != std::string_view::npos) {
            path.remove_prefix(sep + 1);
            sep = path.find('\\');
            if (!decodeKeyName(path.substr(0, sep), name) || ++depth > kMaxKeyDepth) return false;
            std::shared_ptr<RegKeyNode> next = node->child(name);
            node = next ? next.get() : node->addChild(name).get();
        }
        // Only keys named by a section are recorded here. A key first created as a parent can
        // still get its own section later, but a second section for the same key is refused.
        if (!sectionsSeen_.insert(node).second) return false;
        current_ = node;
        valuesSeen_.clear();
        return true;
    }

    bool value(std::string_view text) {
        // A value line that comes before any section is refused.
        if (!current_) return false;
        RegValue v;
        size_t pos = 0;
        if (text[0] == '@') {
            pos = 1;
        } else if (!parseQuoted(text, pos, v.name, kMaxValueNameLength)) {
            return false;
        }
        // A quoted name may not decode to a zero byte. An empty quoted name "" collides with @ in
        // the duplicate check below.
        if (v.name.find('\0') != std::string::npos) return false;
        if (pos >= text.size() || text[pos] != '=') return false;
        if (!parseValueData(text.substr(pos + 1), v)) return false;
        // Duplicates are judged by folded name, so two names that foldName maps alike are refused.
        if (!valuesSeen_.insert(foldName(v.name)).second) return false;
        current_->values.push_back(std::move(v));
        return true;
    }

    RegRoots& roots_;
    RegKeyNode* current_ = nullptr;
    std::unordered_set<const RegKeyNode*> sectionsSeen_;
    std::unordered_set<std::string> valuesSeen_;
};

}  // namespace

RegRoots makeEmptyRoots() {
    RegRoots roots;
    for (size_t i = 0; i < kRootCount; ++i)
        roots[i] = std::make_shared<RegKeyNode>(std::string(kRootNames[i]));
    return roots;
}

uint32_t parseRegistryText(std::string_view text, RegRoots& out, RegistryTextFault* fault) {
    // out is replaced before parsing, so on failure it holds whatever was built up to the failing
    // line.
    out = makeEmptyRoots();
    size_t number = 0;
    auto corrupt = [&](std::string_view line) {
        if (fault) *fault = RegistryTextFault{number, line};
        return ERROR_REGISTRY_CORRUPT;
    };
    if (text.size() > kMaxStoreBytes) return corrupt({});
    if (text.empty()) {
        number = 1;
        return corrupt({});
    }
    Parser parser(out);
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without a '\n' is refused, with that line as the fault text.
        if (end == std::string_view::npos) return corrupt(line);  // the last line must end too
        text.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (number == 1 ? line != kHeader : !parser.line(line)) return corrupt(line);
    }
    return ERROR_SUCCESS;
}

std::string quotedRegistryText(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

std::string formatRegistryText(const RegRoots& roots) {
    std::string out(kHeader);
    out.push_back('\n');
    // Roots are written in kRootNames order, each path starting with the root's name.
    for (size_t i = 0; i < kRootCount; ++i) appendKey(out, *roots[i], std::string(kRootNames[i]), true);
    return out;
}

}  // namespace plat::reg
