// KIVFNTRJ's constants: its options, its usage text, and how its window, log and timer are made.
#pragma once

#include "loaders/common/LoaderFrame.h"

namespace loaders {

inline constexpr char kKivfntrjUsage[] =
    "Usage: KIVFNTRJ -S slot-number -P port-number "
    "-F font-file -Q\n\n"
    "where:\n"
    "    -S   the slot the 7368 printer is plugged into\n"
    "    -P   the port the 7368 printer is plugged into\n"
    "    -F   Font filename\n"
    "    -Q   Quiet\n";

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
                                                true};

}  // namespace loaders
