/*
 * Opens a keyboard driver's device by name and carries requests to it, with overlapped completion
 * and an event on the NT builds and a plain call on the VxD build. open and close keep file_ and
 * event_ together, so send must come after a successful open.
 */
#include "keyboard/kivtorva/KeyboardDevice.h"

#include <string>

#include "contracts/DriverEnvelope.h"
#include "contracts/KeyboardRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/sync/Sync.h"

namespace torva {

uint32_t KeyboardDevice::open(std::string_view name) {
    // Reopening closes the previous handles first, so one object holds at most one file and one
    // event.
    close();
    const std::string path = "\\\\.\\" + std::string(name);
    if (vxd_) return plat::createFile(path, 0, 0, false, file_);
    const uint32_t error = plat::createFile(path, plat::GENERIC_READ | plat::GENERIC_WRITE, 0, true, file_);
    if (error != 0) return error;
    // One event for the device's requests, made once.
    const uint32_t eventError = plat::createEvent(nullptr, true, false, event_);
    // When the event cannot be made, the device is closed again, so isOpen is false and the
    // event's error is returned.
    if (eventError != 0) close();
    return eventError;
}

void KeyboardDevice::close() {
    if (file_ != plat::kNullHandle) plat::closeHandle(file_);
    if (event_ != plat::kNullHandle) plat::closeHandle(event_);
    file_ = plat::kNullHandle;
    event_ = plat::kNullHandle;
}

uint32_t KeyboardDevice::send(int n, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                              SetupLog& log) {
    uint32_t bytes = 0;
    if (vxd_) {
        // The reply starts as a copy of the request because the VxD writes its answer over the
        // same bytes; the result here is the byte count, not an error code.
        reply = request;
        plat::deviceIoControl(file_, kbd::vxdRequestCode(n), request.data(),
                              static_cast<uint32_t>(request.size()), reply.data(),
                              static_cast<uint32_t>(reply.size()), &bytes, nullptr);
        return bytes;
    }
    reply.assign(kDriverEnvelopeSize, 0);
    plat::Overlapped ov;
    ov.event = event_;
    uint32_t error = plat::deviceIoControl(file_, kbd::requestCode(n), request.data(),
                                           static_cast<uint32_t>(request.size()), reply.data(),
                                           static_cast<uint32_t>(reply.size()), &bytes, &ov);
    // A pending request is waited for here, so send returns only after the driver has finished
    // with reply.
    if (error == plat::ERROR_IO_PENDING) {
        error = plat::getOverlappedResult(file_, ov, bytes, true);
        if (error != 0) {
            log.write("Overlapped Results Failed.");
            return error;
        }
    }
    // The event is reset even after a failed request, so the next request starts with it cleared;
    // the request's own error is still reported ahead of the reset's error.
    const uint32_t resetError = plat::resetEvent(event_);
    if (error != 0) return error;
    if (resetError != 0) {
        log.write("Reset Event Handle Failed.");
        return resetError;
    }
    return kRequestDone;
}

}  // namespace torva
