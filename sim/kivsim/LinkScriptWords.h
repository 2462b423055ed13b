// The script words of a device on an SIO link ("cardN.portP.addrA.script" of the terminal description,
// and kivsimctl's "sio ... script"): blank-separated, each at most once, a flag alone or "word=N".
#pragma once

#include <string>
#include <string_view>

#include "sim/sio/LinkScript.h"

namespace kivsim::termdesc {

// The words of `text` into `script`, over what it holds; false with `why` when a word is wrong, given
// twice, or there is none.
bool readLinkScript(std::string_view text, sim::sio::LinkScript& script, std::string& why);

}  // namespace kivsim::termdesc
