// KIVFNTRJ's constants: its options, its usage text, and how its window, log and timer are made.
#pragma once

#include "loaders/common/LoaderFrame.h"

namespace loaders {

// The short usage that -? writes to the log and that --help prints above the options help. It
// names only -S, -P, -F and -Q, while the help text below also lists -T and -X.
inline constexpr char kKivfntrjUsage[] =
    "Usage: KIVFNTRJ -S slot-number -P port-number "
    "-F font-file -Q\n\n"
    "where:\n"
    "    -S   the slot the 7368 printer is plugged into\n"
    "    -P   the port the 7368 printer is plugged into\n"
    "    -F   Font filename\n"
    "    -Q   Quiet\n";

// What --help adds beneath the usage: the options the program really takes, with what each does.
inline constexpr char kKivfntrjOptionsHelp[] =
    "\n"
    "Options (a letter in either case):\n"
    "    -P port   the port the 7368 printer is plugged into (required)\n"
    "    -S slot   the slot the 7368 printer is plugged into (required)\n"
    "    -F file   the font file to load, relative to the font directory (required)\n"
    "    -T        test mode: no device server; a made-up printer is opened, nothing is written\n"
    "    -Q        quiet: fewer log lines, no result box, the window minimised\n"
    "    -X        debug: trace lines and every command's bytes in the log\n"
    "    -?        this usage, in the log\n"
    "    --help, --version alone on the line: this text, or the version, on standard output\n";

// Fields in order: the upper and lower program name, the common font-loader option table
// kFontLoaderOptions, option variant B, "font", a text window with this title, 12, a minimised
// window when quiet, the timer period 50 that KIVFNVFD's run names as 50 ms, this usage, true, and
// the help text. KIVFNVFD's profile differs only in its names, option table, title, usage and
// help.
inline constexpr LoaderProfile kKivfntrjProfile{"KIVFNTRJ",
                                                "kivfntrj",
                                                kFontLoaderOptions,
                                                OptionVariant::B,
                                                "font",
                                                LoaderWindow::Text,
                                                "Thermal R/J Printer Font Load Utility",
                                                12,
                                                QuietWindow::Minimise,
                                                50,
                                                kKivfntrjUsage,
                                                true,
                                                kKivfntrjOptionsHelp};

}  // namespace loaders
