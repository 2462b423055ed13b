// A device's lock for one scope (ObjectLock.h). Lock order: the slot's lock first.
#pragma once

#include "core/objects/DEVICE.h"
#include "core/os/ObjectLock.h"

using DeviceLock = ObjectLock<DEVICE>;
