// One keyboard driver's device as KIVTORVA speaks to it. On the NT platforms: opened for reading and
// writing, unshared and overlapped; a request goes out in its envelope with a zeroed 4,104-byte reply
// buffer and the device's own event, and its result is 256 when it completed, at once or after the
// wait, else the system error. On the older platform (a VxD): opened with no access; the request's
// buffer goes in and a query's reply comes back over it, and the result is the byte count the VxD
// reports (256 for done).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keyboard/kivtorva/SetupLog.h"
#include "platform/base/Handle.h"

namespace torva {

inline constexpr uint32_t kRequestDone = 256;

class KeyboardDevice {
  public:
    explicit KeyboardDevice(bool vxd) : vxd_(vxd) {}
    ~KeyboardDevice() { close(); }
    KeyboardDevice(const KeyboardDevice&) = delete;
    KeyboardDevice& operator=(const KeyboardDevice&) = delete;

    // "\\.\NAME": 0, or the system error.
    uint32_t open(std::string_view name);
    bool isOpen() const { return file_ != plat::kNullHandle; }
    void close();

    // Request n with its bytes (KeyboardRequest); `reply` gets the answer: the envelope back, or the
    // VxD's buffer. Returns the result as above.
    uint32_t send(int n, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, SetupLog& log);

  private:
    const bool vxd_;
    plat::Handle file_ = plat::kNullHandle;
    plat::Handle event_ = plat::kNullHandle;
};

}  // namespace torva
