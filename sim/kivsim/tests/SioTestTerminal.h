// The terminal the SIO tests play: one option-select card (slot 1, adapter id 0xFFE2, its window at
// 0xDC000, no NVRAM) running the SIO firmware, and no planar keyboard. A test appends the devices on
// the card's link and any further card settings.
#pragma once

#include <string>
#include <string_view>

namespace kivsimtest {

inline constexpr std::string_view kSioCardTerminal =
    "terminal.identifier: OPTION SELECT BUS\n"
    "terminal.optionSelectBus: true\n"
    "terminal.systemBoardId: 0xF803\n"
    "card1.kind: optionSelect\n"
    "card1.slot: 1\n"
    "card1.adapterId: 0xFFE2\n"
    "card1.window: 0xDC000\n"
    "card1.nvram: false\n"
    "card1.firmware: sio\n"
    "planar.keyboard: none\n";

inline std::string sioTerminal(std::string_view devices) {
    return std::string(kSioCardTerminal) + std::string(devices);
}

}  // namespace kivsimtest
