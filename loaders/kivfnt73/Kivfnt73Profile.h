// KIVFNT73's constants: its options, its usage text, and how its window, log and timer are made.
#pragma once

#include "loaders/common/LoaderFrame.h"

namespace loaders {

inline constexpr char kKivfnt73Usage[] =
    "Usage:  KIVFNT73 -S slot-number -P port-number "
    "-F firmware-file -Q\n\n"
    "where:\n"
    "    -S   the slot the 7352 printer is plugged into\n"
    "    -P   the port the 7352 printer is plugged into\n"
    "    -F   Font filename\n"
    "    -T   Test mode: only query firmware levels\n"
    "    -Q   Quiet\n";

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
                                                false};

}  // namespace loaders
