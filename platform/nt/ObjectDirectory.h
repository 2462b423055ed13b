// The kernel's names: devices ("\Device\name") and symbolic links ("\DosDevices\NAME", also reached
// as "\??\NAME"). Names compare without regard to ASCII case, as the system's object names do.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace nt::detail {

class DeviceState;

class ObjectDirectory {
  public:
    // False when the name is taken.
    bool addDevice(std::u16string_view name, DeviceState* device);
    void removeDevice(DeviceState* device);
    bool addLink(std::u16string_view link, std::u16string_view target);
    bool removeLink(std::u16string_view link);

    // The device a user-mode name ("\\.\NAME") reaches through its link; null when none.
    DeviceState* resolveUserName(std::u16string_view win32Name) const;
    size_t linkCount() const;

  private:
    static std::u16string key(std::u16string_view name);
    // "\??\X" and "\DosDevices\X" are the same link.
    static std::u16string linkKey(std::u16string_view link);

    mutable std::mutex mu_;
    std::map<std::u16string, DeviceState*> devices_;
    std::map<std::u16string, std::u16string> links_;
};

}  // namespace nt::detail
