// The terminal description's entries of one POS keyboard (TerminalDescription.h): "<keyboard>:
// present|none" and "<keyboard>.<key>", the planar keyboard's under "planar.keyboard", the USB keyboard's
// under "usbKeyboard". Any of its keys makes the keyboard present; one said to be none and described all
// the same is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sim/keyboard/PosKeyboardDescription.h"

namespace kivsim::termdesc {

class KeyboardEntryReader {
  public:
    // `keyboard`: what the keyboard is when no entry says otherwise.
    explicit KeyboardEntryReader(const sim::PosKeyboardDescription& keyboard) : keyboard_(keyboard) {}

    // "<keyboard>: present|none" when `key` is empty, else "<keyboard>.<key>: value"; `name` the entry's
    // whole name. False with `why` when it is wrong.
    bool entry(const std::string& name, std::span<const std::string_view> key, std::string_view text,
               std::string& why);

    // The keyboard into `out`; false with `error` when `name` (the keyboard's section) said none and an
    // entry describes it all the same.
    bool finish(const std::string& name, sim::PosKeyboardDescription& out, std::string& error) const;

  private:
    sim::PosKeyboardDescription keyboard_;
    bool saidNone_ = false;
    std::string describedBy_;  // the first entry that describes it
};

}  // namespace kivsim::termdesc
