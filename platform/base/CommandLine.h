// The command line of every program of the install tree, the way Linux programs take theirs: options
// through getopt_long (options first, then the operands), "-h" and "--help" print the usage and the
// description on standard output (status 0), "--version" prints the program's name and the system's
// version (status 0), and an unknown option, a missing option value or a wrong operand is told on
// standard error, naming it, with status 2.
//
//     plat::CommandLine line(kProgram, argc, argv, "u", kLongOptions);
//     for (int option; line.next(option);) { ... line.argument() ... }
//     if (line.exitStatus()) return *line.exitStatus();
//     for (const char* operand : line.operands()) ...
#pragma once

#include <getopt.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class CommandLine {
  public:
    // The status of a wrong command line.
    static constexpr int kExitUsage = 2;

    // What a program says about itself.
    struct Program {
        std::string_view name;         // "kivsimctl"
        std::string_view usage;        // "usage: ..." lines, each ending in a line end
        std::string_view description;  // the rest of --help, after an empty line
        // Options may come after operands too (getopt_long's own order); by default the options end at
        // the first operand, so that an operand may start with '-'.
        bool optionsAnywhere = false;
    };

    // `shortOptions` and `longOptions` (without the terminating zero entry) are the program's own;
    // help and version are added. Long options give a value of their own (getopt_long's `val`).
    CommandLine(const Program& program, int argc, char** argv, std::string_view shortOptions = "",
                std::span<const option> longOptions = {});
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // The next option of the program's own into `option` (with argument() its value); false when the
    // options are over: the operands begin, or exitStatus() says the program ends (help, version, a
    // wrong option, all told already).
    bool next(int& option);
    const char* argument() const { return argument_; }
    std::optional<int> exitStatus() const { return exitStatus_; }
    // The operands after the options (valid once next() answered false).
    std::span<char* const> operands() const;

    // A wrong option value or operand: "<name>: <why>" and where the help is, on standard error;
    // returns kExitUsage.
    int refuse(std::string_view why) const;

    // The version line, "<name> (Vesk) <version>".
    std::string versionLine() const;
    // The system's version, "X.Y.Z".
    static std::string_view systemVersion();

  private:
    // An unknown option or one without its value: the reason and the usage on standard error.
    void usageError(std::string_view why);

    const Program program_;
    const int argc_;
    char** const argv_;
    std::string shortOptions_;
    std::vector<option> longOptions_;
    const char* argument_ = nullptr;
    std::optional<int> exitStatus_;
    bool done_ = false;
    int firstOperand_ = 0;
};

}  // namespace plat
