// The device class registry. Adapters, physical devices and virtual devices are made by 16-bit class
// id from factories that libraries register while they load: each registering library holds static
// ObjectSupport objects whose constructors enter a factory into one of three process-wide registries
// (adapters 16 entries, physical devices 96, virtual devices 96). kivsys is one shared library, so
// every plug-in registers into the same registries, whatever the order in which libraries load.
//
// A factory returns a new object that its caller owns, or null when it has no memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/objects/DeviceID.h"
#include "core/objects/PDEV.h"
#include "core/objects/VDEV.h"
#include "core/slots/ADAPTER.h"

using AdapterFactory = ADAPTER* (*)(int slot, unsigned short adapterKey);
using PdevFactory = PDEV* (*)(const DeviceID& id);
using VdevFactory = VDEV* (*)(const DeviceID& id, int handle);

// Error-log events of the registry.
inline constexpr uint32_t kEventAdapterRegistryFull = 24601;  // 305, minor the class id
inline constexpr uint32_t kEventPdevRegistryFull = 24602;     // 305, minor the class id
inline constexpr uint32_t kEventVdevRegistryFull = 24603;     // 305, minor the class id
inline constexpr uint32_t kEventHighAddressListed = 24604;    // 321, minor class id << 8 | address
inline constexpr uint32_t kEventFactoryFailed = 24605;        // 321, minor the class id

class ObjectSupport {
  public:
    // Appends to the adapter registry.
    ObjectSupport(unsigned short classId, AdapterFactory factory);
    // Marks each listed address registered, then appends to the physical-device registry. Only
    // addresses below 0x80 exist in the address table; a higher one is logged and skipped. A
    // registration the registry has no room for marks nothing.
    ObjectSupport(unsigned short classId, PdevFactory factory, std::span<const uint8_t> addresses = {});
    // Appends to the virtual-device registry.
    ObjectSupport(unsigned short classId, VdevFactory factory);
};

// Making objects by class id. `out` is set only when the factory was called.
// 0; 327 no adapter class of that id (out untouched); 305 the factory gave no object.
int MakeAdapterByClass(unsigned short classId, int slot, unsigned short adapterKey,
                       std::unique_ptr<ADAPTER>& out);
// 0; -1 no physical-device class of that id (out untouched); 305 the factory gave no object.
int MakePdevByClass(unsigned short classId, const DeviceID& id, std::unique_ptr<PDEV>& out);
// 0; -1 no virtual-device class of that id (out untouched); 305 the factory gave no object.
int MakeVdevByClass(unsigned short classId, const DeviceID& id, int handle, std::unique_ptr<VDEV>& out);
