// KIVFNT73's constants: its options, its usage text, and how its window, log and timer are made.
#pragma once

#include "loaders/common/LoaderFrame.h"

namespace loaders {

// Printed for -? into the log, ahead of the options help for --help.
inline constexpr char kKivfnt73Usage[] =
    "Usage:  KIVFNT73 -S slot-number -P port-number "
    "-F firmware-file -Q\n\n"
    "where:\n"
    "    -S   the slot the 7352 printer is plugged into\n"
    "    -P   the port the 7352 printer is plugged into\n"
    "    -F   Font filename\n"
    "    -T   Test mode: only query firmware levels\n"
    "    -Q   Quiet\n";

// What --help adds beneath the usage: the options the program really takes, with what each does.
inline constexpr char kKivfnt73OptionsHelp[] =
    "\n"
    "Options (a letter in either case):\n"
    "    -P port   the port the 7352 printer is plugged into (required)\n"
    "    -S slot   the slot the 7352 printer is plugged into (required)\n"
    "    -F file   the font file to load, looked for in the font directory (required)\n"
    "    -T        test mode: no device server; a made-up printer is opened, nothing is written\n"
    "    -Q        quiet: fewer log lines, the window hidden\n"
    "    -X        debug: the file's descriptive records and every command's bytes in the log\n"
    "    -?        this usage, in the log\n"
    "    --help, --version alone on the line: this text, or the version, on standard output\n";

// The options table is kFontLoaderOptions, not a table of this header. The Text window with
// QuietWindow::Hide is what makes -Q hide the window, as the help text says. The upper-case name
// "KIVFNT73" is the one used in refusal lines.
inline constexpr LoaderProfile kKivfnt73Profile{"KIVFNT73",
                                                "kivfnt73",
                                                kFontLoaderOptions,
                                                OptionVariant::A,
                                                "font",
                                                LoaderWindow::Text,
                                                "KIVFNT73",
                                                9,
                                                QuietWindow::Hide,
                                                50,
                                                kKivfnt73Usage,
                                                false,
                                                kKivfnt73OptionsHelp};

}  // namespace loaders
