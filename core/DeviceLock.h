// A device's lock for one scope (ObjectLock.h). Lock order: the slot's lock first.
#pragma once

#include "core/DEVICE.h"
#include "core/ObjectLock.h"

using DeviceLock = ObjectLock<DEVICE>;
