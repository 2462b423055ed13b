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
