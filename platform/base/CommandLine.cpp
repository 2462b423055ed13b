#include "platform/base/CommandLine.h"

#include <cstdio>

namespace plat {

namespace {

// getopt_long's value for --version: beyond every character and the programs' own long options.
constexpr int kVersionOption = 0x10000;

void put(std::string_view text, std::FILE* to) {
    std::fwrite(text.data(), 1, text.size(), to);
}

}  // namespace

CommandLine::CommandLine(const Program& program, int argc, char** argv, std::string_view shortOptions,
                         std::span<const option> longOptions)
    : program_(program), argc_(argc), argv_(argv) {
    // "+": the options end at the first operand; ":": a missing value is told apart from an unknown
    // option.
    shortOptions_ = std::string(program.optionsAnywhere ? ":h" : "+:h") + std::string(shortOptions);
    longOptions_.assign(longOptions.begin(), longOptions.end());
    longOptions_.push_back({"help", no_argument, nullptr, 'h'});
    longOptions_.push_back({"version", no_argument, nullptr, kVersionOption});
    longOptions_.push_back({nullptr, 0, nullptr, 0});
    // The program's diagnostics are ours, and a second command line in one process starts afresh.
    opterr = 0;
    optind = 0;
}

bool CommandLine::next(int& option) {
    if (done_) return false;
    argument_ = nullptr;
    const int c = ::getopt_long(argc_, argv_, shortOptions_.c_str(), longOptions_.data(), nullptr);
    // The text of the option getopt_long just looked at: a short one by its letter, a long one whole.
    const auto offending = [&] {
        if (optopt != 0 && optopt < 0x100 && (optind < 1 || argv_[optind - 1][1] != '-'))
            return std::string("-") + static_cast<char>(optopt);
        return std::string(optind >= 1 && optind <= argc_ ? argv_[optind - 1] : "");
    };
    switch (c) {
        case -1:
            done_ = true;
            firstOperand_ = optind;
            return false;
        case 'h':
            put(program_.usage, stdout);
            if (!program_.description.empty()) {
                put("\n", stdout);
                put(program_.description, stdout);
            }
            exitStatus_ = 0;
            done_ = true;
            return false;
        case kVersionOption:
            put(versionLine() + "\n", stdout);
            exitStatus_ = 0;
            done_ = true;
            return false;
        case '?':
            usageError("unknown option '" + offending() + "'");
            return false;
        case ':':
            usageError("option '" + offending() + "' needs a value");
            return false;
        default:
            option = c;
            argument_ = optarg;
            return true;
    }
}

std::span<char* const> CommandLine::operands() const {
    if (!done_ || exitStatus_ || firstOperand_ >= argc_) return {};
    return {argv_ + firstOperand_, static_cast<size_t>(argc_ - firstOperand_)};
}

void CommandLine::usageError(std::string_view why) {
    put(std::string(program_.name) + ": " + std::string(why) + "\n", stderr);
    put(program_.usage, stderr);
    exitStatus_ = kExitUsage;
    done_ = true;
}

int CommandLine::refuse(std::string_view why) const {
    const std::string name(program_.name);
    put(name + ": " + std::string(why) + "\nTry '" + name + " --help' for more information.\n", stderr);
    return kExitUsage;
}

std::string CommandLine::versionLine() const {
    return std::string(program_.name) + " (Vesk) " + std::string(systemVersion());
}

std::string_view CommandLine::systemVersion() {
    return VESK_VERSION;
}

}  // namespace plat
