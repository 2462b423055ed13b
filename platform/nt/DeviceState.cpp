/*
 * Builds a device's kernel-side state, linking its object to the driver and back to this state.
 */
#include "platform/nt/DeviceState.h"

#include <utility>

namespace nt::detail {

DeviceState::DeviceState(KernelState& kernel, DRIVER_OBJECT* driver, std::u16string name)
    : kernel_(kernel), name_(std::move(name)) {
    object_.DriverObject = driver;
    object_.State = this;
}

}  // namespace nt::detail
