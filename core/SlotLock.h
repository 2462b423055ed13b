// A slot's lock for one scope (ObjectLock.h).
#pragma once

#include "core/ObjectLock.h"
#include "core/SLOT.h"

using SlotLock = ObjectLock<SLOT>;
