// A slot's lock for one scope (ObjectLock.h).
#pragma once

#include "core/os/ObjectLock.h"
#include "core/slots/SLOT.h"

using SlotLock = ObjectLock<SLOT>;
