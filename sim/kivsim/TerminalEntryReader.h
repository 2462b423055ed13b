// The terminal description's entries of the terminal itself (TerminalDescription.h): "terminal.<key>"
// (the machine's identification bytes, its buses, the registry's identifier and ioaddr) and one register
// per entry, "terminal.<bank>.<register in hex>" (CMOS and the board registers).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sim/kivsim/TerminalDescription.h"
#include "sim/kivsim/TerminalKeys.h"

namespace kivsim::termdesc {

class TerminalEntryReader {
  public:
    // Writes what it reads into `out`, which outlives it.
    explicit TerminalEntryReader(TerminalDescription& out) : description_(out) {}

    // One entry: `parts` the name's parts after "terminal". False with `why` when it is wrong.
    bool entry(std::span<const std::string_view> parts, std::string_view text, std::string& why);

  private:
    bool terminalEntry(const KeyRow<TerminalKey>& row, std::string_view text, std::string& why);
    bool registerEntry(const BankRow& bank, std::string_view reg, std::string_view text, std::string& why);

    TerminalDescription& description_;
};

}  // namespace kivsim::termdesc
