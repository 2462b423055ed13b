// What answers one device name of the device namespace: the kernel layer's devices, the simulated
// terminal reached over its socket, or a user-mode device of a test. A backend is registered under a
// name (platform/device/DeviceRegistry.h) and makes one DeviceFile per successful open.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/device/DeviceFile.h"

namespace plat {

// What the caller of createFile asked for.
struct DeviceOpen {
    std::string_view name;  // as registered, without "\\.\"
    uint32_t access = 0;    // GENERIC_READ | GENERIC_WRITE, or 0
    uint32_t share = 0;     // FILE_SHARE_READ | FILE_SHARE_WRITE
    bool overlapped = false;
};

class DeviceBackend {
  public:
    virtual ~DeviceBackend() = default;
    // 0 and the new file, or an error number for createFile to return. Sharing between the device's
    // files has been checked already.
    virtual uint32_t open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) = 0;
};

}  // namespace plat
