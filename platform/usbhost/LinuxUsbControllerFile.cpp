/*
 * Answers a host controller's single request, the name of its root hub, while holding the host
 * lock.
 */
#include "platform/usbhost/LinuxUsbControllerFile.h"

#include <algorithm>
#include <mutex>

#include "contracts/UsbRequests.h"
#include "platform/base/WinError.h"
#include "platform/usbhost/LinuxUsb.h"
#include "platform/usbhost/LinuxUsbSupport.h"

namespace plat::linuxusb {

void LinuxUsbControllerFile::ioctl(std::shared_ptr<DeviceRequest> request) {
    if (request->code() != usbreq::kGetRootHubName) {
        request->complete(ERROR_INVALID_PARAMETER);
        return;
    }
    std::lock_guard guard(usb_->host().lock());
    LinuxUsbDeviceView root;
    // The root hub is looked up again on each request, so a hub that has gone answers
    // ERROR_DEVICE_NOT_CONNECTED.
    if (!usb_->host().view(rootHub_, root)) {
        request->complete(ERROR_DEVICE_NOT_CONNECTED);
        return;
    }
    auto out = request->output();
    if (out.size() < sizeof(usbreq::RootHubName)) {
        request->complete(ERROR_INSUFFICIENT_BUFFER);
        return;
    }
    // A four-byte header holds only the length word. Entering the hub's name here makes the
    // returned name one that can be opened.
    const auto answer = nameAnswer({0, 0, 0, 0}, usb_->enterHub(rootHub_));
    // The answer may be longer than the buffer. It is cut to fit, and the completion count says
    // how much was written.
    const size_t n = std::min(answer.size(), out.size());
    std::copy_n(answer.begin(), n, out.begin());
    request->complete(0, static_cast<uint32_t>(n));
}

}  // namespace plat::linuxusb
