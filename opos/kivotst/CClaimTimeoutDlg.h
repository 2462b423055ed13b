// The claim time-out dialog (139, "Claim Timeout Settings"): an edit field for the time-out in
// milliseconds with a spin control beside it, 0 to 2147483647. OK takes the value only when it is a whole
// number in that range, else the person is told and the dialog stays; Cancel keeps the old value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ui/Ui.h"

namespace kivotst {

class CClaimTimeoutDlg {
  public:
    // Runs the dialog modally over `owner`: the new time-out, or nothing when cancelled.
    static std::optional<int32_t> DoModal(plat::Hwnd owner, int32_t current);
    // The edit field's text as a time-out: nothing when it is not a whole number from 0 to 2147483647.
    static std::optional<int32_t> Parse(std::string_view text);
};

}  // namespace kivotst
