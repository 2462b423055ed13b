// What every device of the SIO libraries says first: its identity, asked with {kIdentify} after each
// link reset. Helpers shared by the identification classes and the device classes.
#pragma once

#include <cstdint>
#include <span>

#include "contracts/SioDeviceProtocol.h"

namespace sioplug {

// The identify request, as a constant the links may point at.
inline constexpr uint8_t kIdentifyRequest[] = {siodev::kIdentify};

// Whether a message from the device is an identity (long enough to name a type).
bool IsIdentity(std::span<const uint8_t> message);
// The device type an identity names.
uint8_t IdentityType(std::span<const uint8_t> message);
// The model and level bytes of an identity (0 when it is too short for them).
uint8_t IdentityModel(std::span<const uint8_t> message);
uint8_t IdentityLevel(std::span<const uint8_t> message);
// The identity an identification object heard last on this thread, for the device class it makes
// there and then (CreateNewDevice constructs it on the same thread, before the identity is gone).
void RememberIdentity(std::span<const uint8_t> message);
std::span<const uint8_t> RememberedIdentity();
// Logs that the device at `object` named another type than `expected` (kEventWrongIdentity).
void LogWrongIdentity(const void* object, uint16_t objectLength, uint8_t expected,
                      std::span<const uint8_t> message);

}  // namespace sioplug
