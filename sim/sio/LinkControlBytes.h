// The control bytes of the serial link between the card and its devices. Data only, with the field
// helpers beside them. Sequence numbers are modulo 8: N(R) in bits 5-7, N(S) in bits 1-3. The core's
// link code keeps its own copy on purpose: the devices are the hardware it is tested against.
#pragma once

#include <cstdint>

namespace sim::sio {

constexpr uint8_t kCtlSnrm = 0x83;
constexpr uint8_t kCtlUa = 0x63;
constexpr uint8_t kCtlDm = 0x0F;
constexpr uint8_t kCtlFrmr = 0x87;
constexpr uint8_t kCtlPowerOnReset = 0x03;  // data 00 40
constexpr uint8_t kCtlRr = 0x01;            // with N(R) in bits 5-7

constexpr bool isInformation(uint8_t control) {
    return (control & 0x11) == 0;
}
constexpr bool isReceiveReady(uint8_t control) {
    return (control & 0x1F) == 0x01;
}
constexpr uint8_t receiveNumber(uint8_t control) {
    return static_cast<uint8_t>(control >> 5);
}
constexpr uint8_t sendNumber(uint8_t control) {
    return static_cast<uint8_t>((control >> 1) & 7);
}
constexpr uint8_t informationControl(uint8_t ns, uint8_t nr) {
    return static_cast<uint8_t>(((nr & 7) << 5) | ((ns & 7) << 1));
}
constexpr uint8_t receiveReadyControl(uint8_t nr) {
    return static_cast<uint8_t>(((nr & 7) << 5) | kCtlRr);
}

}  // namespace sim::sio
