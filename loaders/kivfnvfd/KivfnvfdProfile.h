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
    {'n', true, OptionAction::Device},     {'p', true, OptionAction::Port},
    {'s', true, OptionAction::Slot},       {'f', true, OptionAction::File},
    {'q', false, OptionAction::Quiet},     {'x', false, OptionAction::Debug},
    {'z', false, OptionAction::EraseOnly},
};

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
                                                true};

}  // namespace loaders
