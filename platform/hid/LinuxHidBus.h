// The bus device "KIVHIDBUS" of the Linux HID backend (LinuxHidBackend.h; contracts/HidRequests.h): the
// machine's hidraw interfaces found through libudev and watched on its monitor by a thread of their own,
// each entered in the device namespace while present (LinuxHidInterface), and the list and the waits for
// a change answered from them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/UniqueFd.h"
#include "platform/device/DeviceBackend.h"
#include "platform/hid/LinuxHidInterfaceInfo.h"
#include "platform/usbhost/UdevPtr.h"

namespace plat::linuxhid {

class LinuxHidBus final : public DeviceBackend, public std::enable_shared_from_this<LinuxHidBus> {
  public:
    ~LinuxHidBus() override = default;

    // Reaches udev, enters the bus device and the present interfaces and starts watching: 0 or why not.
    uint32_t start();
    // Stops watching; the bus and its interfaces leave the namespace.
    void stop();

    uint32_t open(const DeviceOpen&, std::unique_ptr<DeviceFile>& file) override;

    // A request of an open bus device (LinuxHidBusFile), and its cancel.
    void request(const std::shared_ptr<DeviceRequest>& request);
    void cancel(const std::shared_ptr<DeviceRequest>& request);

  private:
    // Reads the present interfaces, enters the new ones in the namespace and takes the gone ones out
    // (their open files end as not connected), and tells the waiters when anything changed.
    void rescan(const std::set<std::string>& removed = {});
    void watch();

    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
    UniqueFd wake_;
    std::thread watcher_;
    bool busRegistered_ = false;

    std::mutex scanLock_;  // one look at a time, and the udev context used by one thread at a time
    std::mutex lock_;
    std::vector<LinuxHidInterfaceInfo> present_;  // in udev's order
    uint32_t generation_ = 1;
    std::deque<std::shared_ptr<DeviceRequest>> waiters_;
};

}  // namespace plat::linuxhid
