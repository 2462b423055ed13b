/*
 * Turns a command line into the fixed argument vector and reads its options one letter at a time.
 * SplitCommandLine fills the vector from one text, and JoinArguments makes that text from the
 * process's own arguments. An OptionParser then walks the filled vector, keeping its place across
 * Next calls in an argument index and a letter position, and sends its complaints to the log
 * callback it was given.
 */
#include "loaders/common/LoaderOptions.h"

#include <cstdio>
#include <cstring>

namespace loaders {

bool SplitCommandLine(std::string_view text, OptionVariant variant, ArgumentVector& out) {
    out = ArgumentVector{};
    // The parser starts at slot 1, so slot 0 only holds a name; the copy includes the terminating
    // zero.
    std::memcpy(out.argv[0].data(), "pgmname", 8);
    size_t slot = 1;
    size_t length = 0;
    bool begun = false;  // the argument in `slot` has begun
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            // Variant B skips a blank before any character of the argument, so "-a  b" gives "-a"
            // and "b", where variant A gives "-a", "" and "b".
            if (variant == OptionVariant::B && !begun) continue;
            if (!begun) begun = true;  // variant A: an empty argument
            // The blank ends the argument in `slot`.
            if (slot == kArgumentSlots - 1) {
                // Nothing may follow the last slot's argument but blanks.
                out.argc = static_cast<int>(slot + 1);
                // argc is already 20 here, so any later non-blank makes the line too long.
                return text.find_first_not_of(' ', i) == std::string_view::npos;
            }
            ++slot;
            length = 0;
            begun = false;
            continue;
        }
        if (slot >= kArgumentSlots) return false;
        // One byte of each zero-filled slot stays free for the terminator: 99 characters fit, and
        // a 100th refuses the line.
        if (length == kArgumentBytes - 1) return false;
        out.argv[slot][length++] = c;
        begun = true;
    }
    if (variant == OptionVariant::A) {
        // Every slot reached was begun: a trailing blank gives an empty last argument, an empty line
        // one empty argument.
        out.argc = static_cast<int>(slot + 1);
    } else {
        // Variant B counts the last slot only when a character began it, so a trailing blank adds
        // nothing and an empty line gives argc 1.
        out.argc = static_cast<int>(begun ? slot + 1 : slot);
    }
    return true;
}

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

OptionParser::OptionParser(const ArgumentVector& args, std::string_view options, OptionVariant variant,
                           std::function<void(const std::string&)> log)
    : args_(args), options_(options), variant_(variant), log_(std::move(log)) {}

// Position 1 means a new argument is to be read; a higher position is inside a cluster such as
// "-ab".
int OptionParser::Next() {
    argument_ = nullptr;
    if (position_ == 1) {
        if (index_ >= args_.argc) return -1;
        const char* arg = args_[index_];
        // A word not starting with '-', or a lone "-", ends the options and stays unread; "--"
        // ends them and is consumed.
        if (arg[0] != '-' || arg[1] == '\0') return -1;
        if (std::strcmp(arg, "--") == 0) {
            ++index_;
            return -1;
        }
    }
    const char* arg = args_[index_];
    const char letter = arg[position_];
    // ':' is never an option letter, although it appears in the option string to mark a letter
    // that takes an argument.
    const char* spec = letter == ':' ? nullptr : std::strchr(options_.c_str(), letter);
    auto advance = [&] {
        if (arg[++position_] == '\0') {
            ++index_;
            position_ = 1;
        }
    };
    char line[96];
    if (spec == nullptr) {
        if (variant_ == OptionVariant::A) {
            // Variant A prints an empty program name, so the line begins ": illegal option".
            std::snprintf(line, sizeof line, "%s: illegal option -- %c\n", "", letter);
        } else {
            std::snprintf(line, sizeof line, "Error: illegal option -- (-%c)\n", letter);
        }
        log_(line);
        advance();
        return '?';
    }
    if (spec[1] != ':') {
        advance();
        return letter;
    }
    // The rest of the word is the argument, as in "-ofile".
    if (arg[position_ + 1] != '\0') {
        argument_ = arg + position_ + 1;
        ++index_;
        position_ = 1;
        return letter;
    }
    ++index_;
    position_ = 1;
    if (index_ >= args_.argc) {
        if (variant_ == OptionVariant::A) {
            std::snprintf(line, sizeof line, "%s: option requires an argument -- %c\n", "", letter);
        } else {
            std::snprintf(line, sizeof line, "Error: option requires an argument -- (-%c)\n", letter);
        }
        log_(line);
        return '?';
    }
    if (variant_ == OptionVariant::B && args_[index_][0] == '-') {
        std::snprintf(line, sizeof line, "Error: option requires an argument -- (-%c)\n", letter);
        log_(line);
        // The option comes back without a value; the argument that begins with '-' is the next option.
        return letter;
    }
    argument_ = args_[index_];
    ++index_;
    return letter;
}

}  // namespace loaders
