// The machine's buses as a driver reaches them: interrupt vectors, I/O space mappings, port and
// register access, all on the simulated machine of the running kernel.
#pragma once

#include "platform/nt/IoObjects.h"

namespace nt {

// The system vector of a bus interrupt level (the IRQ) on an ISA or option-select bus (interface types
// Internal, Isa, MicroChannel), with its IRQL and processor affinity. 0 for any other bus or a level
// that is no line of the machine.
ULONG HalGetInterruptVector(INTERFACE_TYPE interfaceType, ULONG busNumber, ULONG busInterruptLevel,
                            ULONG busInterruptVector, KIRQL* irql, KAFFINITY* affinity);

// Maps `numberOfBytes` of physical memory; null when the range is not wholly inside one mappable region
// of the machine. Two mappings of the same bytes alias, as on the hardware.
void* MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(void* baseAddress, SIZE_T numberOfBytes);

// Port I/O; the port number is the bus address (ports above 0xFFFF read all ones, writes are dropped).
UCHAR READ_PORT_UCHAR(ULONG port);
USHORT READ_PORT_USHORT(ULONG port);
void WRITE_PORT_UCHAR(ULONG port, UCHAR value);
void WRITE_PORT_USHORT(ULONG port, USHORT value);

// Register access on mapped I/O space: the access reaches the device behind the memory (a card sees
// its control byte change at once). An address outside every mapping is a driver fault.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
void READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, UCHAR* buffer, ULONG count);
void WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, const UCHAR* buffer, ULONG count);

}  // namespace nt
