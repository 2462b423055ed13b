// The resource list a driver reports (IoReportResourceUsage): one count, full descriptors per bus, each
// with its partial descriptors (an interrupt, a port range, a memory range). The layout is the one the
// drivers size their lists by: 16-byte partial descriptors, so a list with one full descriptor of n
// partial descriptors takes 20 + 16 × n bytes.
#pragma once

#include <cstddef>

#include "platform/nt/NtTypes.h"

namespace nt {

inline constexpr UCHAR CmResourceTypeNull = 0;
inline constexpr UCHAR CmResourceTypePort = 1;
inline constexpr UCHAR CmResourceTypeInterrupt = 2;
inline constexpr UCHAR CmResourceTypeMemory = 3;

inline constexpr UCHAR CmResourceShareUndetermined = 0;
inline constexpr UCHAR CmResourceShareDeviceExclusive = 1;
inline constexpr UCHAR CmResourceShareDriverExclusive = 2;
inline constexpr UCHAR CmResourceShareShared = 3;

inline constexpr USHORT CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
inline constexpr USHORT CM_RESOURCE_INTERRUPT_LATCHED = 1;
inline constexpr USHORT CM_RESOURCE_MEMORY_READ_WRITE = 0;
inline constexpr USHORT CM_RESOURCE_PORT_MEMORY = 0;
inline constexpr USHORT CM_RESOURCE_PORT_IO = 1;

#pragma pack(push, 4)
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            ULONG Level;
            ULONG Vector;
            ULONG Affinity;
        } Interrupt;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
    } u;
};

struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};

struct CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};

struct CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
#pragma pack(pop)

static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, Type) == 0);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, ShareDisposition) == 1);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, Flags) == 2);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u) == 4);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Port.Length) == 12);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Vector) == 8);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Affinity) == 12);
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16);
static_assert(offsetof(CM_PARTIAL_RESOURCE_LIST, Count) == 4);
static_assert(offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) == 8);
static_assert(sizeof(CM_PARTIAL_RESOURCE_LIST) == 24);
static_assert(offsetof(CM_FULL_RESOURCE_DESCRIPTOR, BusNumber) == 4);
static_assert(offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) == 8);
static_assert(sizeof(CM_FULL_RESOURCE_DESCRIPTOR) == 32);
static_assert(offsetof(CM_RESOURCE_LIST, List) == 4);
static_assert(sizeof(CM_RESOURCE_LIST) == 36);

// Bytes of a list of one full descriptor with `partials` partial descriptors (at least one is counted,
// as the structure holds one).
constexpr ULONG resourceListSize(ULONG partials) {
    return static_cast<ULONG>(sizeof(CM_RESOURCE_LIST)) +
           (partials > 1 ? partials - 1 : 0) * static_cast<ULONG>(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
}
static_assert(resourceListSize(17) == 292);

}  // namespace nt
