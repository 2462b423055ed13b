// The three builds of the keyboard set-up utility, made from one source: the full one (PS/2 and USB
// POS keyboards, the code-update driver), the older one that knows only the PS/2 keyboard and also
// switches the mouse, and w98torva, which speaks to the older platform's VxDs.
#pragma once

namespace torva {

enum class Build { Win2000, Nt4, Win98 };

}  // namespace torva
