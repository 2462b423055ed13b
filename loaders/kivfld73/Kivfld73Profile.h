// KIVFLD73's constants: its options, its usage text, and how its window, log and timer are made.
#pragma once

#include "loaders/common/LoaderFrame.h"

namespace loaders {

inline constexpr char kKivfld73Usage[] =
    "Usage:  KIVfld73 -S slot-number -P port-number "
    "-F firmware-file -Q\n\n"
    "where:\n"
    "    -S   the slot the 7352 printer is plugged into\n"
    "    -P   the port the 7352 printer is plugged into\n"
    "    -F   Firmware filename\n"
    "    -T   Test mode: only query firmware levels\n"
    "    -Q   Quiet\n";

inline constexpr LoaderOption kKivfld73Options[] = {
    {'p', true, OptionAction::Port},      // -P the port
    {'s', true, OptionAction::Slot},      // -S the slot
    {'f', true, OptionAction::File},      // -F the file
    {'t', false, OptionAction::Test},     // -T test mode
    {'q', false, OptionAction::Quiet},    // -Q quiet
    {'x', false, OptionAction::Nothing},  // -X accepted, changes nothing
};

// What --help adds beneath the usage: the options the program really takes, with what each does.
inline constexpr char kKivfld73OptionsHelp[] =
    "\n"
    "Options (a letter in either case):\n"
    "    -P port   the port the 7352 printer is plugged into (required)\n"
    "    -S slot   the slot the 7352 printer is plugged into (required)\n"
    "    -F file   the firmware file: EcLevel, BootLevel and DevType lines, then S-records (required)\n"
    "    -T        test mode: open the printer, log its EC level and end without loading\n"
    "    -Q        quiet: fewer log lines\n"
    "    -X        accepted, changes nothing\n"
    "    -?        this usage, in the log\n"
    "    --help, --version alone on the line: this text, or the version, on standard output\n";

inline constexpr LoaderProfile kKivfld73Profile{"KIVfld73",
                                                "kivfld73",
                                                kKivfld73Options,
                                                OptionVariant::A,
                                                "dll",
                                                LoaderWindow::Hidden,
                                                "KIVfld73",
                                                0,
                                                QuietWindow::Minimise,
                                                200,
                                                kKivfld73Usage,
                                                false,
                                                kKivfld73OptionsHelp};

}  // namespace loaders
