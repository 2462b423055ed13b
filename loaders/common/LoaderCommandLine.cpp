/*
 * Turns a program's option table into the parser's option string and applies each option the
 * parser finds to LoaderSettings. ParseLoaderCommandLine splits the line, builds the string and
 * passes every option letter, lower-cased, with its argument to ApplyOption. Missing then reports
 * which required values the options did not give.
 */
#include "loaders/common/LoaderCommandLine.h"

#include <cctype>
#include <cstdlib>

namespace loaders {

unsigned LoaderSettings::Missing() const {
    const bool fileNeeded = !codePageFont && !eraseOnly;
    // For example, port -1, slot 2, an empty file and neither -C nor -Z give 1|4 = 5.
    return (run.port < 0 ? 1u : 0u) | (run.slot < 0 ? 2u : 0u) | (fileNeeded && file.empty() ? 4u : 0u);
}

std::string OptionString(std::span<const LoaderOption> table) {
    std::string options;
    for (const LoaderOption& option : table) {
        // kFontLoaderOptions gives "p:P:s:S:f:F:tTqQxX", and '?' is added after.
        for (const char letter : {option.letter, static_cast<char>(std::toupper(option.letter))}) {
            options += letter;
            if (option.takesArgument) options += ':';
        }
    }
    return options + '?';
}

void ApplyOption(std::span<const LoaderOption> table, char letter, const char* value,
                 LoaderSettings& settings) {
    for (const LoaderOption& option : table) {
        // The first row with the letter wins, and a letter with no row changes nothing.
        if (option.letter != letter) continue;
        // Variant B gives an option that needs an argument without one when the next word is an option:
        // the option then changes nothing.
        if (option.takesArgument && value == nullptr) return;
        switch (option.action) {
            case OptionAction::Port:
                // atoi gives 0 for text that is not a number.
                settings.run.port = std::atoi(value);
                break;
            case OptionAction::Slot:
                settings.run.slot = std::atoi(value);
                break;
            case OptionAction::File:
                settings.file = value;
                break;
            case OptionAction::Device:
                // An empty argument gives its terminating '\0'.
                settings.device = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
                break;
            case OptionAction::Test:
                settings.run.test = true;
                break;
            case OptionAction::Quiet:
                settings.quietOption = true;
                break;
            case OptionAction::Debug:
                settings.run.debug = true;
                break;
            case OptionAction::CodePageFont:
                settings.codePageFont = true;
                break;
            case OptionAction::Verify:
                settings.verify = true;
                break;
            case OptionAction::EraseOnly:
                settings.eraseOnly = true;
                break;
            case OptionAction::Nothing:
                break;
        }
        // -C and -Q each make the run quiet; together they make it verbose again.
        settings.run.quiet = settings.quietOption != settings.codePageFont;
        return;
    }
}

CommandLineOutcome ParseLoaderCommandLine(std::string_view line, std::span<const LoaderOption> table,
                                          OptionVariant variant, LoaderSettings& settings,
                                          const std::function<void(const std::string&)>& log) {
    ArgumentVector args;
    if (!SplitCommandLine(line, variant, args)) return CommandLineOutcome::DoesNotFit;
    OptionParser parser(args, OptionString(table), variant, log);
    for (int c; (c = parser.Next()) != -1;) {
        // Parsing stops here, so options after the first '?' are never applied.
        if (c == '?') return CommandLineOutcome::Usage;
        // Lower-casing lets 'P' find the 'p' row.
        ApplyOption(table, static_cast<char>(std::tolower(c)), parser.optionArgument(), settings);
    }
    return CommandLineOutcome::Run;
}

}  // namespace loaders
