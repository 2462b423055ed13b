/*
 * Keeps three registries of factories, one each for adapters, physical devices and virtual
 * devices, filled by the constructors of static ObjectSupport objects. The Make functions look up
 * a class id and run its factory through RunFactory, which turns any exception into a status code.
 * For a physical-device class, registering also marks the addresses the class names, and
 * CheckAddressRegistered later tests those marks.
 */
#include "core/resources/ObjectSupport.h"

#include <exception>
#include <new>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/resources/ClassRegistry.h"
#include "core/resources/ClassTables.h"

namespace {

constexpr char kModule[] = "ObjectSupport.cpp, syscode, Vesk core library";
constexpr int kNoDeviceClass = -1;

// Function-local statics: a static ObjectSupport object of any library finds its registry built,
// however the libraries' initialisations are ordered.
ClassRegistry<AdapterFactory, 16>& AdapterRegistry() {
    // Each registry is built with the event it logs when it is full.
    static ClassRegistry<AdapterFactory, 16> registry(kEventAdapterRegistryFull);
    return registry;
}

ClassRegistry<PdevFactory, 96>& PdevRegistry() {
    static ClassRegistry<PdevFactory, 96> registry(kEventPdevRegistryFull);
    return registry;
}

ClassRegistry<VdevFactory, 96>& VdevRegistry() {
    static ClassRegistry<VdevFactory, 96> registry(kEventVdevRegistryFull);
    return registry;
}

// Runs a factory; plug-in code may throw, and nothing is let through.
template <class T, class Call>
int RunFactory(unsigned short classId, std::unique_ptr<T>& out, Call&& call) {
    // Stays null if the factory throws bad_alloc, so that case reports 305 just like a factory
    // that returns null.
    T* made = nullptr;
    try {
        made = call();
    } catch (const std::bad_alloc&) {
        made = nullptr;
    } catch (...) {
        // Any other exception is logged with the class id, `out` is emptied, and 321 is returned
        // instead of 305.
        clErrorLog(kEventFactoryFailed, POSERR_SYS_INTERNAL_ERROR, classId, kModule);
        out.reset();
        return POSERR_SYS_INTERNAL_ERROR;
    }
    out.reset(made);
    return made != nullptr ? POS_SUCCESS : POSERR_SYS_MEMORY_ALLOCATION;
}

}  // namespace

ObjectSupport::ObjectSupport(unsigned short classId, AdapterFactory factory) {
    AdapterRegistry().Register(classId, factory);
}

ObjectSupport::ObjectSupport(unsigned short classId, PdevFactory factory,
                             std::span<const uint8_t> addresses) {
    for (uint8_t address : addresses) {
        // A high address only gets a log entry here; the loop below still passes it on, and
        // SetAddressRegistered refuses it without writing anything.
        if (address >= 0x80) {
            clErrorLog(kEventHighAddressListed, POSERR_SYS_INTERNAL_ERROR,
                       static_cast<uint32_t>(classId) << 8 | address, kModule);
        }
    }
    // The addresses are marked inside the callback handed to Register, not before the call.
    PdevRegistry().Register(classId, factory, [&] {
        for (uint8_t address : addresses) SetAddressRegistered(address);
    });
}

ObjectSupport::ObjectSupport(unsigned short classId, VdevFactory factory) {
    VdevRegistry().Register(classId, factory);
}

int MakeAdapterByClass(unsigned short classId, int slot, unsigned short adapterKey,
                       std::unique_ptr<ADAPTER>& out) {
    AdapterFactory factory = AdapterRegistry().Find(classId);
    // A missing adapter class gives kStatusNoAdapter, while missing physical or virtual classes
    // give -1; `out` is not touched in either case.
    if (factory == nullptr) return kStatusNoAdapter;
    return RunFactory(classId, out, [&] { return factory(slot, adapterKey); });
}

int MakePdevByClass(unsigned short classId, const DeviceID& id, std::unique_ptr<PDEV>& out) {
    PdevFactory factory = PdevRegistry().Find(classId);
    if (factory == nullptr) return kNoDeviceClass;
    return RunFactory(classId, out, [&] { return factory(id); });
}

int MakeVdevByClass(unsigned short classId, const DeviceID& id, int handle, std::unique_ptr<VDEV>& out) {
    VdevFactory factory = VdevRegistry().Find(classId);
    if (factory == nullptr) return kNoDeviceClass;
    return RunFactory(classId, out, [&] { return factory(id, handle); });
}
