// The machine's buses: interrupt vectors, I/O space and register access, ports.
#include "platform/nt/Hal.h"

#include "platform/nt/KernelState.h"
#include "platform/nt/MachineBus.h"

namespace nt {

namespace {

// Vectors are this base plus the IRQ, e.g. IRQ 5 gives vector 0x35.
constexpr ULONG kVectorBase = 0x30;
// The highest device IRQL; line n runs n levels below it, as the interrupt controller orders them.
constexpr KIRQL kHighestDeviceLevel = 27;

}  // namespace

// Worked case: Isa, level 5 gives IRQL 27 - 5 = 22, affinity 1 (processor 0 only) and vector 0x35;
// bus number and bus vector play no part.
ULONG HalGetInterruptVector(INTERFACE_TYPE interfaceType, ULONG /*busNumber*/, ULONG busInterruptLevel,
                            ULONG /*busInterruptVector*/, KIRQL* irql, KAFFINITY* affinity) {
    // Outputs are cleared first, so every refusal leaves IRQL and affinity at 0.
    if (irql != nullptr) *irql = 0;
    if (affinity != nullptr) *affinity = 0;
    if (interfaceType != Internal && interfaceType != Isa && interfaceType != MicroChannel) return 0;
    if (busInterruptLevel >= MachineBus::kInterruptLines) return 0;
    if (irql != nullptr) *irql = static_cast<KIRQL>(kHighestDeviceLevel - busInterruptLevel);
    if (affinity != nullptr) *affinity = 1;
    return kVectorBase + busInterruptLevel;
}

void* MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes,
                   MEMORY_CACHING_TYPE /*cacheType*/) {
    // A negative address is refused before the unsigned cast, which would otherwise turn it into a
    // huge address.
    if (physicalAddress.QuadPart < 0) return nullptr;
    return detail::currentKernel().io().map(static_cast<uint64_t>(physicalAddress.QuadPart), numberOfBytes);
}

void MmUnmapIoSpace(void* baseAddress, SIZE_T numberOfBytes) {
    // A null base, as a failed MmMapIoSpace returns, is ignored.
    if (baseAddress == nullptr) return;
    detail::currentKernel().io().unmap(baseAddress, numberOfBytes);
}

// Port and register access all go to the running kernel's simulated bus.
UCHAR READ_PORT_UCHAR(ULONG port) {
    return detail::currentKernel().io().inb(port);
}
USHORT READ_PORT_USHORT(ULONG port) {
    return detail::currentKernel().io().inw(port);
}
void WRITE_PORT_UCHAR(ULONG port, UCHAR value) {
    detail::currentKernel().io().outb(port, value);
}
void WRITE_PORT_USHORT(ULONG port, USHORT value) {
    detail::currentKernel().io().outw(port, value);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) {
    return detail::currentKernel().io().readRegister(reg);
}

void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) {
    detail::currentKernel().io().writeRegister(reg, value);
}

void READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, UCHAR* buffer, ULONG count) {
    detail::currentKernel().io().readRegisters(reg, buffer, count);
}

void WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, const UCHAR* buffer, ULONG count) {
    detail::currentKernel().io().writeRegisters(reg, buffer, count);
}

}  // namespace nt
