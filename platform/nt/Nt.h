// Everything a driver of the kernel layer includes: the objects and the kernel services it calls.
// A driver runs inside a Kernel (platform/nt/Kernel.h), which calls it as the system would: driver
// entry, dispatch routines in the requesting threads, StartIo, the interrupt service routine on the
// machine's interrupt delivery, DPCs on the kernel's DPC thread, unload.
#pragma once

#include "platform/nt/Ex.h"
#include "platform/nt/Hal.h"
#include "platform/nt/Io.h"
#include "platform/nt/IoObjects.h"
#include "platform/nt/Ke.h"
#include "platform/nt/NtStatus.h"
#include "platform/nt/NtTypes.h"
#include "platform/nt/ResourceList.h"
#include "platform/nt/Rtl.h"
