/*
 * Enters and removes the names a LinuxUsb serves in the device namespace. start opens udev, copies
 * the root hubs under the host lock, and enters each one both as host controller "HCDn" and under
 * its hub name. enter keeps names_ free of duplicates under namesLock_, so stop unregisters each
 * entered name exactly once.
 */
#include "platform/usbhost/LinuxUsb.h"

#include <algorithm>
#include <string_view>

#include "contracts/UsbRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/usbhost/LinuxUsbNameBackend.h"

namespace plat::linuxusb {

namespace {

constexpr std::string_view kHubPrefix = "USBHUB#";

}  // namespace

uint32_t LinuxUsb::start() {
    if (!host_.open()) return ERROR_NOT_SUPPORTED;
    std::vector<std::string> roots;
    {
        std::lock_guard guard(host_.lock());
        // The list is copied under the host lock because the udev context serves one thread at a
        // time.
        roots = host_.rootHubs();
    }
    // At most usbreq::kMaxControllers roots are entered; any roots beyond that are left out.
    for (size_t n = 0; n < roots.size() && n < usbreq::kMaxControllers; ++n) {
        const uint32_t e = enter("HCD" + std::to_string(n),
                                 std::make_shared<LinuxUsbNameBackend>(shared_from_this(), roots[n], true));
        // The first failed registration ends start. Names entered before it stay in names_ so that
        // stop can remove them.
        if (e) return e;
        enterHub(roots[n]);
    }
    return 0;
}

void LinuxUsb::stop() {
    std::vector<std::string> names;
    {
        std::lock_guard guard(namesLock_);
        // The list is swapped out under the lock, so unregistering runs without the lock and a
        // second stop finds nothing left.
        names.swap(names_);
    }
    for (const auto& name : names) unregisterDeviceBackend(name);
}

std::string LinuxUsb::enterHub(const std::string& sysname) {
    const std::string name = std::string(kHubPrefix) + sysname;
    enter(name, std::make_shared<LinuxUsbNameBackend>(shared_from_this(), sysname, false));
    return name;
}

uint32_t LinuxUsb::enter(const std::string& name, std::shared_ptr<DeviceBackend> backend) {
    std::lock_guard guard(namesLock_);
    // A name already entered counts as success and is not registered again, which lets enterHub
    // run on every request.
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) return 0;
    const uint32_t e = registerDeviceBackend(name, std::move(backend));
    if (e == 0) names_.push_back(name);
    return e;
}

}  // namespace plat::linuxusb
