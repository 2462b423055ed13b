// The Linux USB backend's entry: one per process (LinuxUsb), its parts one class per file beside.
#include "platform/usbhost/LinuxUsbBackend.h"

#include <memory>
#include <mutex>

#include "platform/usbhost/LinuxUsb.h"

namespace plat {

// Named, not anonymous: the names stay apart from other files' when sources are compiled in batches.
namespace linuxusb {

std::mutex runningLock;
std::shared_ptr<LinuxUsb> running;

}  // namespace linuxusb

uint32_t startLinuxUsbBackend() {
    using namespace linuxusb;
    std::lock_guard guard(runningLock);
    if (running) return 0;
    auto usb = std::make_shared<LinuxUsb>();
    if (const uint32_t e = usb->start()) {
        usb->stop();
        return e;
    }
    running = std::move(usb);
    return 0;
}

void stopLinuxUsbBackend() {
    using namespace linuxusb;
    std::shared_ptr<LinuxUsb> usb;
    {
        std::lock_guard guard(runningLock);
        usb = std::move(running);
    }
    if (usb) usb->stop();
}

}  // namespace plat
