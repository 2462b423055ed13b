/*
 * Keeps the kernel's bookkeeping for one driver: the constructor ties the driver object to this
 * state and to the owned name, devices created here are owned in `devices_` and also chained
 * head-first through the driver object's `DeviceObject`/`NextDevice` list, and extension blocks
 * are kept per client id and freed from the kernel's pool when the driver is destroyed. `mu_`
 * guards the device vector, that chain and the extensions.
 */
#include "platform/nt/DriverState.h"

#include <algorithm>

#include "platform/nt/KernelState.h"

namespace nt::detail {

DriverState::DriverState(KernelState& kernel, std::u16string name) : kernel_(kernel), name_(std::move(name)) {
    object_.State = this;
    // DriverName borrows `name_`'s buffer, so `name_` must stay unchanged while the object lives;
    // Length counts bytes with no terminator, e.g. 6 characters give 12.
    object_.DriverName.Buffer = name_.data();
    object_.DriverName.Length = static_cast<USHORT>(name_.size() * sizeof(WCHAR));
    object_.DriverName.MaximumLength = object_.DriverName.Length;
}

DriverState::~DriverState() {
    // Extension blocks go back to the pool here, and the owned devices are destroyed after this
    // body when `devices_` is.
    for (const Extension& e : extensions_) kernel_.pool().free(e.block);
}

DeviceState* DriverState::addDevice(std::u16string deviceName) {
    // The device is built before the lock is taken, so construction never runs under `mu_`.
    auto device = std::make_unique<DeviceState>(kernel_, &object_, std::move(deviceName));
    DeviceState* raw = device.get();
    std::lock_guard lock(mu_);
    devices_.push_back(std::move(device));
    // New devices go to the head of the driver's list, as the system links them.
    raw->object()->NextDevice = object_.DeviceObject;
    object_.DeviceObject = raw->object();
    return raw;
}

void DriverState::removeDevice(DeviceState* device) {
    std::lock_guard lock(mu_);
    DEVICE_OBJECT** link = &object_.DeviceObject;
    while (*link != nullptr && *link != device->object()) link = &(*link)->NextDevice;
    if (*link != nullptr) *link = device->object()->NextDevice;
    // Erasing destroys the DeviceState, so the caller's pointer is dangling afterwards; a device
    // missing from the chain is still erased.
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                  [device](const auto& d) { return d.get() == device; }),
                   devices_.end());
}

bool DriverState::hasDevices() const {
    std::lock_guard lock(mu_);
    return !devices_.empty();
}

bool DriverState::hasOpenFiles() const {
    std::lock_guard lock(mu_);
    return std::any_of(devices_.begin(), devices_.end(),
                       [](const auto& d) { return d->openFiles.load() > 0; });
}

void* DriverState::extension(const void* clientId) const {
    std::lock_guard lock(mu_);
    for (const Extension& e : extensions_) {
        if (e.clientId == clientId) return e.block;
    }
    return nullptr;
}

bool DriverState::addExtension(const void* clientId, void* block) {
    std::lock_guard lock(mu_);
    for (const Extension& e : extensions_) {
        // On a duplicate id the block is not taken over; the caller must free it.
        if (e.clientId == clientId) return false;
    }
    extensions_.push_back({clientId, block});
    return true;
}

}  // namespace nt::detail
