// The sweep of what dead processes left in the shared-memory directory: named objects whose every holder
// died without closing, objects whose creator died before it finished them, and the private names of
// creators that died before they named their object. An open of such a name removes it too, but a name
// nobody opens again would stay for good. Every process sweeps once, at its first named object; the
// device server sweeps again now and then.
//
// Only this user's objects of this namespace are looked at (objectKeyPrefix()), and of them only those
// no living process holds; the objects of other users are never touched, whatever they look like. The
// sweep never waits on a live holder.
#pragma once

#include <cstddef>

namespace plat {

// Sweeps once now; the number of names removed.
size_t removeStaleObjects();

}  // namespace plat
