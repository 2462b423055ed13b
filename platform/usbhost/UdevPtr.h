// libudev's objects owned: each given back with its own unref when its owner ends. For the Linux backends
// of the HID and USB services (platform/hid/LinuxHidBackend.h, platform/usbhost/LinuxUsbBackend.h).
#pragma once

#include <libudev.h>

#include <memory>

namespace plat {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};

template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

}  // namespace plat
