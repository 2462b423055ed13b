// The download programs' options as data: each program gives a table of its options (LoaderOption: the
// letter, whether it takes an argument, what it does), and this one piece of code turns the table into
// the option string of the parser (LoaderOptions.h) and the options found into the program's settings.
//
// These command lines are the old programs' on purpose, not platform/base/CommandLine.h's: the core's
// program starter ("KIVM7CLD.EXE -P <port> -S <slot> -C", "KIVFLD73.EXE ... -F <file>") and the stores'
// own scripts call them with the old lines and read the old answers, so every quirk stays: one-letter
// options in either case, an argument glued to its letter or following it, the two parser variants'
// messages written into the log (and, for the person at a terminal, on standard error too), an unknown
// option answered with the usage and exit code 0, a bare option of variant B taken without its value.
// Only --help and --version, alone on the line, are answered before it (LoaderFrame.cpp).
//
// The options of the five programs:
//
//   program   variant  letters (upper or lower case)           what differs
//   KIVFNT73  A        P: S: F: T Q X                           -
//   KIVFLD73  A        P: S: F: T Q X                           -X changes nothing
//   KIVFNTRJ  B        P: S: F: T Q X                           -
//   KIVM7CLD  A        P: S: F: C Q V X                         -C: the code page's font, no -F needed,
//                                                               and quiet; -C -Q verbose; -X nothing
//   KIVFNVFD  B        N: P: S: F: Q X Z                        -N the device letter; -Z: no -F needed
//
// Each option string ends in '?', so that -? gives the usage without an "illegal option" line.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "loaders/common/LoaderOptions.h"
#include "loaders/common/LoaderRun.h"

namespace loaders {

// What an option does with the program's settings.
enum class OptionAction : uint8_t {
    Port,          // the port: the argument's number (atoi)
    Slot,          // the slot: the argument's number (atoi)
    File,          // the file to load: the argument
    Device,        // the device letter: the argument's first character in upper case
    Test,          // test mode
    Quiet,         // quiet (see CodePageFont)
    Debug,         // the debug lines and the hex rows
    CodePageFont,  // the code page's font from the fonts directory, so that no file is needed; it also
                   // makes the run quiet, and with -Q verbose again
    Verify,        // verify the characters
    EraseOnly,     // only erase the font area, so that no file is needed
    Nothing,       // accepted, changes nothing
};

struct LoaderOption {
    char letter;  // lower case: the upper-case letter is the same option
    bool takesArgument;
    OptionAction action;
};

// The options of the two font loaders KIVFNT73 and KIVFNTRJ, alike but for the parser's variant.
inline constexpr LoaderOption kFontLoaderOptions[] = {
    {'p', true, OptionAction::Port},    // -P the port
    {'s', true, OptionAction::Slot},    // -S the slot
    {'f', true, OptionAction::File},    // -F the file
    {'t', false, OptionAction::Test},   // -T test mode
    {'q', false, OptionAction::Quiet},  // -Q quiet
    {'x', false, OptionAction::Debug},  // -X the debug lines
};

// What a program's command line gave.
struct LoaderSettings {
    LoaderOptionsBase run;  // port, slot, quiet, debug and test mode, as the run takes them
    std::string file;
    char device = 'A';
    bool codePageFont = false;
    bool verify = false;
    bool eraseOnly = false;
    bool quietOption = false;  // -Q as given; run.quiet is what it means

    // Which of port, slot and file are missing (bit 0 port, 1 slot, 2 file); 0 when all are there.
    unsigned Missing() const;
};

// The parser's option string of a table: each letter in lower then upper case, ':' after each that
// takes an argument, in the table's order, and '?' at the end.
std::string OptionString(std::span<const LoaderOption> table);

// One option the parser gave (`letter` lower-cased; `value` null when it has none) done to `settings`.
void ApplyOption(std::span<const LoaderOption> table, char letter, const char* value,
                 LoaderSettings& settings);

enum class CommandLineOutcome {
    Run,         // parsed: go on
    Usage,       // the parser gave '?' (an unknown option, -?, or variant A's missing argument)
    DoesNotFit,  // an argument of more than 99 characters or more than 19 arguments
};

// Splits `line` and parses it by `table` into `settings`; the parser's messages go to `log`.
CommandLineOutcome ParseLoaderCommandLine(std::string_view line, std::span<const LoaderOption> table,
                                          OptionVariant variant, LoaderSettings& settings,
                                          const std::function<void(const std::string&)>& log);

}  // namespace loaders
