/*
 * Forwards each request and cancel of an open bus device to its LinuxHidBus, which the file holds
 * alive.
 */
#include "platform/hid/LinuxHidBusFile.h"

#include "platform/hid/LinuxHidBus.h"

namespace plat::linuxhid {

void LinuxHidBusFile::ioctl(std::shared_ptr<DeviceRequest> request) {
    bus_->request(request);
}

void LinuxHidBusFile::cancel(const std::shared_ptr<DeviceRequest>& request) {
    bus_->cancel(request);
}

}  // namespace plat::linuxhid
