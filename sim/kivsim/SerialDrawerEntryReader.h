// The terminal description's entries of the serial cash drawer (TerminalDescription.h): "serialDrawer:
// present|none" and "serialDrawer.<key>" (its port, drawers and delay). Any of its keys makes the drawer
// present; one said to be none and described all the same is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sim/kivsim/TerminalDescription.h"

namespace kivsim::termdesc {

class SerialDrawerEntryReader {
  public:
    // "serialDrawer: present|none" when `key` is empty, else "serialDrawer.<key>: value"; `name` the
    // entry's whole name. False with `why` when it is wrong.
    bool entry(const std::string& name, std::span<const std::string_view> key, std::string_view text,
               std::string& why);

    // The drawer into `out`; false with `error` when it was said none and is described all the same.
    bool finish(SerialDrawerDescription& out, std::string& error) const;

  private:
    SerialDrawerDescription drawer_;
    bool saidNone_ = false;
    std::string describedBy_;  // the first entry that describes the serial drawer
};

}  // namespace kivsim::termdesc
