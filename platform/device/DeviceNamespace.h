// The registry of device names: which backend answers a name, and the sharing of the files open on
// each device. One per process, never destroyed (files may be closed from static destructors).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/Handle.h"
#include "platform/device/DeviceNode.h"

namespace plat {

class DeviceNamespace {
  public:
    static DeviceNamespace& instance();

    uint32_t add(std::string_view name, std::shared_ptr<DeviceBackend> backend);
    uint32_t remove(std::string_view name);
    // Opens the device `name` (without "\\.\"): 0 and a handle, or an error.
    uint32_t open(std::string_view name, uint32_t access, uint32_t share, bool overlapped, Handle& out);
    // A file of `node` has closed: its sharing no longer counts.
    void release(DeviceNode& node, uint64_t openerId);

  private:
    DeviceNamespace() = default;
    static std::string key(std::string_view name);
    static bool conflicts(const DeviceNode::Opener& open, uint32_t access, uint32_t share);

    std::mutex lock_;
    std::map<std::string, std::shared_ptr<DeviceNode>> nodes_;
    uint64_t nextOpenerId_ = 1;
};

}  // namespace plat
