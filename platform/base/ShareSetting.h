// The share of a capacity one user may hold, as a setting in the environment: how many sessions,
// connections or files a user other than the owner and root may take.
#pragma once

#include <cstddef>

namespace plat {

// The value of `variable` when it is a whole number from 1 to `most`; else `fallback` (unset, empty,
// zero, too large or not a number: a share never becomes none or all by a mistyped setting).
size_t shareSetting(const char* variable, size_t fallback, size_t most);

}  // namespace plat
