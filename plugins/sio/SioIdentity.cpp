/*
 * Parses device identities, remembers the last one per thread and logs mismatches. An
 * identification object stores the identity just before it constructs the device class, which
 * reads it back on the same thread. RememberedIdentity's span points into that thread-local
 * storage, so it holds only until the next RememberIdentity on that thread.
 */
#include "plugins/sio/SioIdentity.h"

#include <algorithm>
#include <array>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"
#include "plugins/sio/SioClasses.h"

namespace sioplug {

namespace {

constexpr char kModule[] = "SioIdentity.cpp, sioplug, Vesk SIO device libraries";

thread_local std::array<uint8_t, siodev::kIdentityLength> rememberedIdentity{};
thread_local bool identityRemembered = false;

}  // namespace

bool IsIdentity(std::span<const uint8_t> message) {
    return message.size() >= siodev::kIdentityLength && message[0] == siodev::kIdentity;
}

uint8_t IdentityType(std::span<const uint8_t> message) {
    return message.size() > 1 ? message[1] : 0;
}

uint8_t IdentityModel(std::span<const uint8_t> message) {
    return message.size() > 2 ? message[2] : 0;
}

uint8_t IdentityLevel(std::span<const uint8_t> message) {
    return message.size() > 3 ? message[3] : 0;
}

void RememberIdentity(std::span<const uint8_t> message) {
    identityRemembered = IsIdentity(message);
    // Only the first kIdentityLength bytes are kept. Anything that is not an identity, such as an
    // empty span, forgets the stored one.
    if (identityRemembered)
        std::copy_n(message.begin(), rememberedIdentity.size(), rememberedIdentity.begin());
}

std::span<const uint8_t> RememberedIdentity() {
    if (!identityRemembered) return {};
    return rememberedIdentity;
}

void LogWrongIdentity(const void* object, uint16_t objectLength, uint8_t expected,
                      std::span<const uint8_t> message) {
    // For example, expected type 6 and a message naming type 2 give minor 0x0602.
    const uint32_t minor = static_cast<uint32_t>(expected) << 8 | IdentityType(message);
    // The data length is capped at 0xFFFF to fit the 16-bit length argument.
    clErrorLog(kEventWrongIdentity, POSERR_SYS_DEVICE_OFFLINE, minor, kModule, object, objectLength,
               message.data(), static_cast<uint16_t>(std::min<size_t>(message.size(), 0xFFFF)));
}

}  // namespace sioplug
