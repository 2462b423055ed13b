// One registered name of the device namespace: its backend and the files open on it. The fields
// other than `name` and `backend` are guarded by the namespace's lock (DeviceNamespace).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"

namespace plat {

class DeviceFileObject;

struct DeviceNode {
    std::string name;
    std::shared_ptr<DeviceBackend> backend;

    // One per open file, entered before the backend opens it so that sharing is decided at once.
    struct Opener {
        uint64_t id;
        uint32_t access;
        uint32_t share;
        std::weak_ptr<DeviceFileObject> file;  // empty while the backend opens it
    };
    std::vector<Opener> openers;
    bool registered = true;
};

}  // namespace plat
