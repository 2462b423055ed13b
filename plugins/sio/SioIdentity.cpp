#include "plugins/sio/SioIdentity.h"

#include <algorithm>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"
#include "plugins/sio/SioClasses.h"

namespace sioplug {

namespace {

constexpr char kModule[] = "SioIdentity.cpp, sioplug, Vesk SIO device libraries";

}  // namespace

bool IsIdentity(std::span<const uint8_t> message) {
    return message.size() >= siodev::kIdentityLength && message[0] == siodev::kIdentity;
}

uint8_t IdentityType(std::span<const uint8_t> message) {
    return message.size() > 1 ? message[1] : 0;
}

void LogWrongIdentity(const void* object, uint16_t objectLength, uint8_t expected,
                      std::span<const uint8_t> message) {
    const uint32_t minor = static_cast<uint32_t>(expected) << 8 | IdentityType(message);
    clErrorLog(kEventWrongIdentity, POSERR_SYS_DEVICE_OFFLINE, minor, kModule, object, objectLength,
               message.data(), static_cast<uint16_t>(std::min<size_t>(message.size(), 0xFFFF)));
}

}  // namespace sioplug
