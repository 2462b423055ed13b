/*
 * Parses a registration script into a tree of Node records, then walks that tree to create or
 * delete registry keys and values under a root. Parser tokenises on demand through next and peek,
 * replacing %NAME% symbols in each word, and items builds the tree recursively. The whole script
 * is parsed before the first registry call, so text that does not parse changes nothing.
 * registerNode and unregisterNode recurse over the children and close each key they open, while
 * modulePath computes the library path a caller places in the symbol table.
 */
#include "platform/com/RegistrationScript.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"

namespace plat {

namespace {

// One key or named value from the script, with its marker, its optional value and its nested keys.
struct Node {
    std::string name;
    bool forceRemove = false;
    bool noRemove = false;
    bool isNamedValue = false;  // `val name = ...`
    bool hasValue = false;
    // 's' for text or 'd' for a number; it is read only when hasValue is set.
    char type = 's';
    std::string value;
    std::vector<Node> children;
};

class Parser {
  public:
    Parser(std::string_view text, const RegistrationSymbols& symbols) : text_(text), symbols_(symbols) {}

    // At top level, running out of text ends the list and succeeds unless a token failed. Nested,
    // only the closing brace succeeds, so missing text is an error, and a stray closing brace at
    // top level returns false.
    bool items(std::vector<Node>& out, bool nested) {
        for (;;) {
            std::optional<std::string> token = next();
            if (!token) return !nested && !failed_;
            if (*token == "}") return nested;
            Node node;
            if (equalsNoCase(*token, "ForceRemove"))
                node.forceRemove = true;
            else if (equalsNoCase(*token, "NoRemove"))
                node.noRemove = true;
            else if (equalsNoCase(*token, "val"))
                node.isNamedValue = true;
            // After a marker word the next token is the name; a marker with nothing after it, or
            // with punctuation after it, fails below.
            if (node.forceRemove || node.noRemove || node.isNamedValue) token = next();
            if (!token || isPunct(*token)) return false;
            node.name = *token;
            std::optional<std::string> after = peek();
            if (after && *after == "=") {
                next();
                std::optional<std::string> type = next();
                std::optional<std::string> value = next();
                // Only the types s and d are accepted, and the value must be a word or quoted
                // text, as in = s 'Text'.
                if (!type || !value || (*type != "s" && *type != "d") || isPunct(*value)) return false;
                node.hasValue = true;
                node.type = (*type)[0];
                node.value = *value;
                // Looks ahead again so that a key with a value can still open its own block of
                // subkeys, as in the header's example.
                after = peek();
            } else if (node.isNamedValue) {
                // A named value needs = type value; val followed by a bare name is an error.
                return false;
            }
            if (after && *after == "{") {
                // A named value cannot have subkeys.
                if (node.isNamedValue) return false;
                next();
                if (!items(node.children, true)) return false;
            }
            out.push_back(std::move(node));
        }
    }

  private:
    // tolower gets each byte as unsigned char, so bytes above 127 never reach it as negative
    // values.
    static bool equalsNoCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
    // quoted_ describes the token last taken by next, and peek restores it, so a quoted '{' counts
    // as a name and not as punctuation.
    bool isPunct(const std::string& t) const { return !quoted_ && (t == "{" || t == "}" || t == "="); }

    // Saves and restores the position and the quoted flag so the lookahead consumes nothing; a
    // failure met while peeking still sets failed_.
    std::optional<std::string> peek() {
        const size_t at = at_;
        const bool quoted = quoted_;
        std::optional<std::string> t = next();
        at_ = at;
        quoted_ = quoted;
        return t;
    }

    std::optional<std::string> next() {
        quoted_ = false;
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
        if (at_ >= text_.size()) return std::nullopt;
        const char c = text_[at_];
        // A class id names a key in braces of its own: a word, not a block.
        GUID guid;
        // substr stops at the end of the text, so a tail shorter than 38 characters is rejected by
        // guidFromString, and the brace is read as a lone block token.
        if (c == '{' && guidFromString(text_.substr(at_, 38), guid)) {
            at_ += 38;
            // The GUID text is returned as it stands, without symbol substitution.
            return std::string(text_.substr(at_ - 38, 38));
        }
        if (c == '{' || c == '}' || c == '=') return std::string(1, text_[at_++]);
        std::string raw;
        if (c == '\'') {
            quoted_ = true;
            for (++at_;; ++at_) {
                // A quote left open fails the whole parse.
                if (at_ >= text_.size()) return fail();
                if (text_[at_] == '\'') {
                    // A doubled quote inside quoted text stands for one quote, so 'it''s' reads as
                    // it's.
                    if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
                        raw.push_back('\'');
                        ++at_;
                        continue;
                    }
                    ++at_;
                    break;
                }
                raw.push_back(text_[at_]);
            }
        } else {
            // An unquoted word stops at whitespace or punctuation, so a=b splits into a, = and b.
            while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) &&
                   text_[at_] != '{' && text_[at_] != '}' && text_[at_] != '=')
                raw.push_back(text_[at_++]);
        }
        // Quoted and unquoted words alike go through substitution, so a literal % must be written
        // %% even inside quotes.
        return substitute(raw);
    }

    // With MODULE mapped to lib.so, x%MODULE%y becomes xlib.soy and %% becomes %; a % without a
    // closing one, or an unknown name, fails.
    std::optional<std::string> substitute(const std::string& raw) {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                out.push_back(raw[i]);
                continue;
            }
            const size_t end = raw.find('%', i + 1);
            if (end == std::string::npos) return fail();
            const std::string name = raw.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out.push_back('%');
            } else {
                auto found = symbols_.find(name);
                if (found == symbols_.end()) return fail();
                out += found->second;
            }
            // Moves past the closing %; the loop's increment then steps to the next character.
            i = end;
        }
        return out;
    }

    // Moving to the end makes every later next return nothing, so items stops at once, and failed_
    // keeps the top level from taking this for a clean end.
    std::optional<std::string> fail() {
        failed_ = true;
        at_ = text_.size();
        return std::nullopt;
    }

    std::string_view text_;
    const RegistrationSymbols& symbols_;
    size_t at_ = 0;
    bool quoted_ = false;
    bool failed_ = false;
};

uint32_t setValue(Handle key, const std::string& name, const Node& node) {
    if (node.type == 'd')
        return regSetDword(key, name, static_cast<uint32_t>(std::strtoul(node.value.c_str(), nullptr, 0)));
    return regSetString(key, name, node.value);
}

uint32_t registerNode(Handle parent, const Node& node) {
    // A named value is set on the parent, the key whose block holds it.
    if (node.isNamedValue) return setValue(parent, node.name, node);
    if (node.forceRemove) {
        // The key and all it holds are deleted before being made again, so values the script does
        // not name are gone; a key that was not there is not an error.
        const uint32_t e = regDeleteTree(parent, node.name);
        if (e != 0 && e != ERROR_FILE_NOT_FOUND) return e;
    }
    Handle key = 0;
    uint32_t e = regCreateKey(parent, node.name, key);
    if (e != 0) return e;
    // The empty name is the key's default value.
    if (node.hasValue) e = setValue(key, "", node);
    for (const Node& child : node.children) {
        // Stops at the first failure, but the key is still closed below.
        if (e != 0) break;
        e = registerNode(key, child);
    }
    regCloseKey(key);
    return e;
}

uint32_t unregisterNode(Handle parent, const Node& node) {
    if (node.isNamedValue) {
        const uint32_t e = regDeleteValue(parent, node.name);
        return e == ERROR_FILE_NOT_FOUND ? 0 : e;
    }
    // Without NoRemove the key is deleted with everything under it, so its children in the script
    // need no visit, and a key already missing counts as done.
    if (!node.noRemove) {
        const uint32_t e = regDeleteTree(parent, node.name);
        return e == ERROR_FILE_NOT_FOUND ? 0 : e;
    }
    Handle key = 0;
    uint32_t e = regOpenKey(parent, node.name, key);
    // An absent NoRemove key has nothing below it to delete.
    if (e == ERROR_FILE_NOT_FOUND) return 0;
    if (e != 0) return e;
    // Under a NoRemove key only the children the script names are removed; the key itself and any
    // other contents stay.
    for (const Node& child : node.children) {
        e = unregisterNode(key, child);
        if (e != 0) break;
    }
    regCloseKey(key);
    return e;
}

std::optional<Handle> rootNamed(std::string_view name) {
    // Accepts short and full root names, compared case-sensitively.
    if (name == "HKCR" || name == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (name == "HKCU" || name == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    return std::nullopt;
}

}  // namespace

HRESULT applyRegistrationScript(Handle root, std::string_view script, const RegistrationSymbols& symbols,
                                bool registering) {
    std::vector<Node> nodes;
    Parser parser(script, symbols);
    if (!parser.items(nodes, false)) return E_INVALIDARG;
    for (const Node& node : nodes) {
        uint32_t e = 0;
        // A top-level node named after a root and without a value of its own only groups keys: its
        // children go under that root instead of the caller's. For example, HKCR { X } puts X
        // under HKEY_CLASSES_ROOT.
        if (std::optional<Handle> named = rootNamed(node.name); named && !node.hasValue) {
            for (const Node& child : node.children) {
                e = registering ? registerNode(*named, child) : unregisterNode(*named, child);
                if (e != 0) break;
            }
        } else {
            e = registering ? registerNode(root, node) : unregisterNode(root, node);
        }
        // The first failure ends the run, and keys already written stay as they are.
        if (e != 0) return hresultFromWin32(e);
    }
    return S_OK;
}

std::string modulePath(const void* address) {
    Dl_info info{};
    // dladdr names the file that holds the address; if it cannot, the result is an empty path.
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::error_code ec;
    // canonical resolves links and fails for a file that does not exist.
    const std::filesystem::path canonical = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return {};
    // Below the folder of the registry it is written to, a library is named from there: an install tree
    // copied or moved whole, its registry with it, goes on loading its own libraries.
    const std::filesystem::path loaded = std::filesystem::absolute(info.dli_fname, ec).lexically_normal();
    const std::filesystem::path root = std::filesystem::absolute(regStorePath(), ec).parent_path();
    // Tried twice, first the loaded path against the registry's folder with both lexically
    // normalised, then both with links resolved. With the registry at /opt/app/reg.dat and the
    // library at /opt/app/lib/x.so, the result is lib/x.so.
    for (const auto& [file, base] : {std::pair{loaded, root.lexically_normal()},
                                     std::pair{canonical, std::filesystem::weakly_canonical(root, ec)}}) {
        const std::filesystem::path relative = file.lexically_relative(base);
        // A relative path starting with .. lies outside the folder and . is the folder itself;
        // both, like any error in ec, fall through to the absolute path.
        if (!ec && !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".")
            return relative.string();
    }
    return canonical.string();
}

}  // namespace plat
