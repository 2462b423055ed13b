// A device opened by a backend: the backend's side of one file handle of the device namespace.
// The namespace calls it from the threads of the handle's users; ioctl and cancel may run on several
// threads at once, close runs alone, once, after every other call has returned.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device/DeviceRequest.h"

namespace plat {

class DeviceFile {
  public:
    virtual ~DeviceFile() = default;

    // Starts a request. The backend completes it (DeviceRequest::complete) before returning or later
    // from any thread, keeping the shared pointer as long as it needs the request.
    virtual void ioctl(std::shared_ptr<DeviceRequest> request) = 0;

    // Asks the backend to end a pending request early: it completes it with ERROR_OPERATION_ABORTED,
    // or normally when it had finished anyway. A backend that cannot cancel may do nothing: a request
    // still pending when its file closes is ended by the namespace.
    virtual void cancel(const std::shared_ptr<DeviceRequest>& request) { (void)request; }

    // The handle was closed (after the file's pending requests were cancelled) or the backend was
    // unregistered (its pending requests then end as not connected). The result is closeHandle's.
    virtual uint32_t close() { return 0; }
};

}  // namespace plat
