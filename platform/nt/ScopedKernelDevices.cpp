/*
 * Registers one shared KernelDeviceBackend under each given name that the kernel resolves as
 * "\\.\" plus the name. It keeps the names that registered and the first registration error, and
 * its destructor unregisters exactly those names.
 */
#include "platform/nt/ScopedKernelDevices.h"

#include <memory>

#include "platform/device/DeviceRegistry.h"
#include "platform/nt/Kernel.h"
#include "platform/nt/KernelDeviceBackend.h"

namespace nt {

ScopedKernelDevices::ScopedKernelDevices(Kernel& kernel, std::span<const std::string_view> names) {
    auto backend = std::make_shared<KernelDeviceBackend>(kernel);
    for (std::string_view name : names) {
        // An unresolved name is skipped silently and does not set result_.
        if (!kernel.nameResolves("\\\\.\\" + std::string(name))) continue;
        const uint32_t error = plat::registerDeviceBackend(name, backend);
        if (error == 0) {
            names_.emplace_back(name);
        } else if (result_ == 0) {
            result_ = error;
        }
    }
}

ScopedKernelDevices::~ScopedKernelDevices() {
    for (const std::string& name : names_) plat::unregisterDeviceBackend(name);
}

}  // namespace nt
