// The Linux HID backend's entry: one bus per process (LinuxHidBus), its parts one class per file beside.
#include "platform/hid/LinuxHidBackend.h"

#include <memory>
#include <mutex>

#include "platform/hid/LinuxHidBus.h"

namespace plat {

// Named, not anonymous: the names stay apart from other files' when sources are compiled in batches.
namespace linuxhid {

std::mutex runningLock;
std::shared_ptr<LinuxHidBus> running;

}  // namespace linuxhid

uint32_t startLinuxHidBackend() {
    using namespace linuxhid;
    std::lock_guard guard(runningLock);
    if (running) return 0;
    auto bus = std::make_shared<LinuxHidBus>();
    if (const uint32_t e = bus->start()) {
        bus->stop();
        return e;
    }
    running = std::move(bus);
    return 0;
}

void stopLinuxHidBackend() {
    using namespace linuxhid;
    std::shared_ptr<LinuxHidBus> bus;
    {
        std::lock_guard guard(runningLock);
        bus = std::move(running);
    }
    if (bus) bus->stop();
}

}  // namespace plat
