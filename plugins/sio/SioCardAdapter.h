// The adapter class of the SIO cards the default terminal uses (kiva7330): the core's adapter manager
// as it is, under a name of its own.
#pragma once

#include "core/sio/SIOAM.h"

namespace sioplug {

class SioCardAdapter : public SIOAM {
  public:
    SioCardAdapter(int slot, unsigned short key) : SIOAM(slot, static_cast<short>(key), "KIVA7330") {}
};

}  // namespace sioplug
