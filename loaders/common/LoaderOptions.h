// The download programs' command line: the split into an argument vector of 20 slots of 100 bytes
// (slot 0 "pgmname"), and the getopt-style option parser in its two variants.
//
// Splitting: variant A makes every blank a separator (two blanks give an empty argument, which stops
// the parsing; an empty line gives one empty argument); variant B skips blanks that end no argument.
// An argument of more than 99 characters, or more than 19 arguments, does not fit: the split refuses
// the line (the program prints its usage text).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace loaders {

enum class OptionVariant { A, B };

inline constexpr size_t kArgumentSlots = 20;
inline constexpr size_t kArgumentBytes = 100;

struct ArgumentVector {
    int argc = 0;
    std::array<std::array<char, kArgumentBytes>, kArgumentSlots> argv{};

    const char* operator[](int i) const { return argv[static_cast<size_t>(i)].data(); }
};

// False when an argument or the number of arguments does not fit.
bool SplitCommandLine(std::string_view text, OptionVariant variant, ArgumentVector& out);

// The command line of this process as one text: the arguments after the program's name joined by
// one blank each.
std::string JoinArguments(int argc, char** argv);

class OptionParser {
  public:
    // `log` takes the parser's messages.
    OptionParser(const ArgumentVector& args, std::string_view options, OptionVariant variant,
                 std::function<void(const std::string&)> log);

    // The next option letter, '?' or -1; optionArgument() is its argument (null when none).
    int Next();
    const char* optionArgument() const { return argument_; }

  private:
    const ArgumentVector& args_;
    std::string options_;
    OptionVariant variant_;
    std::function<void(const std::string&)> log_;
    int index_ = 1;
    int position_ = 1;
    const char* argument_ = nullptr;
};

}  // namespace loaders
