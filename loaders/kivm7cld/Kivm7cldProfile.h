// KIVM7CLD's constants: its options, its usage text, and how its window, log and timer are made.
#pragma once

#include "loaders/common/LoaderFrame.h"

namespace loaders {

inline constexpr char kKivm7cldUsage[] =
    "Usage:  KIVM7CLD -P port-number -S slot-number "
    "-F font-file -X\n\n"
    "where:\n"
    "    -S   the slot the Model 7C printer is plugged into\n"
    "    -P   the port the Model 7C printer is plugged into\n"
    "    -F   Font file name\n"
    "    -Q   Quiet\n"
    "    -V   Verify characters\n";

inline constexpr LoaderOption kKivm7cldOptions[] = {
    {'p', true, OptionAction::Port},           // -P the port
    {'s', true, OptionAction::Slot},           // -S the slot
    {'f', true, OptionAction::File},           // -F the file
    {'c', false, OptionAction::CodePageFont},  // -C the code page's font: no -F; quiet
    {'q', false, OptionAction::Quiet},         // -Q quiet
    {'v', false, OptionAction::Verify},        // -V verify the characters
    {'x', false, OptionAction::Nothing},       // -X accepted, changes nothing
};

// What --help adds beneath the usage: the options the program really takes, with what each does.
inline constexpr char kKivm7cldOptionsHelp[] =
    "\n"
    "Options (a letter in either case):\n"
    "    -P port   the port the Model 7C printer is plugged into (required)\n"
    "    -S slot   the slot the Model 7C printer is plugged into (required)\n"
    "    -F file   the font file to load (required unless -C)\n"
    "    -C        in place of -F, the code page's font from the fonts directory (M7C00850.FON, or\n"
    "              M7C00932.FON or M7C00949.FON by the code page), quietly\n"
    "    -Q        quiet: only the command traces in the log (with -C: every line again)\n"
    "    -V        verify: print every loaded character after the download\n"
    "    -X        accepted, changes nothing\n"
    "    -?        this usage, in the log\n"
    "    --help, --version alone on the line: this text, or the version, on standard output\n";

inline constexpr LoaderProfile kKivm7cldProfile{"KIVM7CLD",
                                                "kivm7cld",
                                                kKivm7cldOptions,
                                                OptionVariant::A,
                                                "dll",
                                                LoaderWindow::Hidden,
                                                "KIVM7CLD",
                                                0,
                                                QuietWindow::Minimise,
                                                200,
                                                kKivm7cldUsage,
                                                false,
                                                kKivm7cldOptionsHelp};

}  // namespace loaders
