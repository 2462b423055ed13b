// Bounds of the registry: names and data are refused past them, and a store file that goes past them
// is not a store file of ours. They keep every walk of the tree and every read of the file bounded.
#pragma once

#include <cstddef>

namespace plat::reg {

inline constexpr size_t kMaxKeyNameLength = 255;  // one path component
inline constexpr size_t kMaxValueNameLength = 16383;
inline constexpr size_t kMaxKeyDepth = 512;  // components below a root key
inline constexpr size_t kMaxValueBytes = 1u << 20;
inline constexpr size_t kMaxStoreBytes = 16u << 20;  // the whole store file

}  // namespace plat::reg
