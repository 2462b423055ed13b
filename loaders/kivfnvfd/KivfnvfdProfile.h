// KIVFNVFD's constants: its options, its usage text, and how its window, log and timer are made.
#pragma once

#include "loaders/common/LoaderFrame.h"

namespace loaders {

inline constexpr char kKivfnvfdUsage[] =
    "Usage: KIVFNVFD -S slot-number -P port-number <-N device-number>"
    "-F font-file -Q\n\n"
    "where:\n"
    "    -S   the slot the Character/Graphic VFD display is plugged into\n"
    "    -P   the port the Character/Graphic VFD display is plugged into\n"
    "    -N   the device number, A,B,C or D. if omitted, A is assumed\n"
    "    -F   Font filename\n"
    "    -Q   Quiet\n";

inline constexpr LoaderOption kKivfnvfdOptions[] = {
    {'n', true, OptionAction::Device},      // -N the device, A to D (checked after the parsing)
    {'p', true, OptionAction::Port},        // -P the port
    {'s', true, OptionAction::Slot},        // -S the slot
    {'f', true, OptionAction::File},        // -F the file
    {'q', false, OptionAction::Quiet},      // -Q quiet
    {'x', false, OptionAction::Debug},      // -X the debug lines
    {'z', false, OptionAction::EraseOnly},  // -Z only erase: no -F
};

// What --help adds beneath the usage: the options the program really takes, with what each does.
inline constexpr char kKivfnvfdOptionsHelp[] =
    "\n"
    "Options (a letter in either case):\n"
    "    -N letter the display: A, B, C or D (device 0x2A to 0x2D); A when omitted\n"
    "    -P port   the port the display is plugged into (required)\n"
    "    -S slot   the slot the display is plugged into (required)\n"
    "    -F file   the font file to load, relative to the font directory (required unless -Z)\n"
    "    -Z        only erase the display's font area, with no file\n"
    "    -Q        quiet: fewer log lines, no result box, the window minimised\n"
    "    -X        debug: trace lines and every command's bytes in the log\n"
    "    -?        this usage, in the log\n"
    "    --help, --version alone on the line: this text, or the version, on standard output\n";

inline constexpr LoaderProfile kKivfnvfdProfile{"KIVFNVFD",
                                                "kivfnvfd",
                                                kKivfnvfdOptions,
                                                OptionVariant::B,
                                                "font",
                                                LoaderWindow::Text,
                                                "APA Character/Graphic Display Font Load Utility",
                                                12,
                                                QuietWindow::Minimise,
                                                50,
                                                kKivfnvfdUsage,
                                                true,
                                                kKivfnvfdOptionsHelp};

}  // namespace loaders
