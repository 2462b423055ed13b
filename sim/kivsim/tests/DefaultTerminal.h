// The default terminal description as the kivsim tests use it: its text with the card's firmware
// model replaced. A card that does not run the SIO firmware has no devices on its link, so their lines
// go with it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kivsimtest {

inline std::string defaultTerminalText(std::string_view firmware = "none") {
    std::ifstream in(VESK_DEFAULT_TERMINAL);
    std::string text, line;
    while (std::getline(in, line)) {
        if (line.starts_with("card1.firmware:")) {
            line = "card1.firmware: " + std::string(firmware);
        } else if (firmware != "sio" && line.starts_with("card1.port")) {
            continue;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace kivsimtest
