// One double-key pair from its profile text ("75,76"): two numbers, the first up to a blank, tab or
// comma, the second up to a blank or comma, each beginning with a digit and below 256; both keys in
// 75-128 and different, and on a PS/2 POS keyboard next to each other. "0,0" is no pair at all.
#pragma once

#include <cstdint>
#include <string_view>

#include "keyboard/kivtorva/SetupLog.h"

namespace torva {

inline constexpr int POSERR_KBD_INVALID_DOUBLE_KEY = 4705;

struct DoubleKeyPair {
    uint8_t first = 0;
    uint8_t second = 0;
    bool defined() const { return first != 0; }
};

class DoubleKeyParser {
  public:
    // `adjacent`: the keys must be neighbours on the keyboard as well.
    DoubleKeyParser(SetupLog& log, bool adjacent) : log_(log), adjacent_(adjacent) {}

    // 0 with the pair (undefined for "0,0"), or POSERR_KBD_INVALID_DOUBLE_KEY, logged.
    int ParseDoubleKey(std::string_view text, DoubleKeyPair& pair) const;
    // Whether the two keys may make a double key; an invalid pair is logged.
    bool CheckDoubleKeyPair(int first, int second) const;

  private:
    SetupLog& log_;
    const bool adjacent_;
};

}  // namespace torva
