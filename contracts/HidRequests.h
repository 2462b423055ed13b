// The requests of a HID interface and of the HID bus, as a HID backend answers them: the platform's HID
// service (platform/hid) sends them; the simulated USB bus (sim/usbtree) and a real machine's backend answer.
// Every HID interface is a name of the device namespace; the bus device kHidBusDevice lists them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hidreq {

// Device type 0xB, function 0x900 + n, buffered, any access.
constexpr uint32_t requestCode(uint32_t n) {
    return 0x000B0000u | (0x900u + n) << 2;
}

// ---- on an interface ----

// Output: the report descriptor (at most kMaxDescriptorBytes).
inline constexpr uint32_t kGetReportDescriptor = requestCode(0);
inline constexpr uint32_t kMaxDescriptorBytes = 4096;
// Output: the attributes, kAttributesBytes.
inline constexpr uint32_t kGetAttributes = requestCode(1);
struct Attributes {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t version;
};
static_assert(sizeof(Attributes) == 6 && offsetof(Attributes, productId) == 2 &&
              offsetof(Attributes, version) == 4);
// Output: the serial string, UTF-16 little-endian units, not terminated (at most kMaxSerialBytes).
inline constexpr uint32_t kGetSerial = requestCode(2);
inline constexpr uint32_t kMaxSerialBytes = 252;
// Output: the next input report (id byte first); pends until the device sends one. Needs read access.
inline constexpr uint32_t kReadReport = requestCode(3);
// Input: one output report (id byte first). Needs write access.
inline constexpr uint32_t kWriteReport = requestCode(4);
// Input: the report id byte. Output: the feature report (id byte first).
inline constexpr uint32_t kGetFeature = requestCode(5);
// Input: one feature report (id byte first).
inline constexpr uint32_t kSetFeature = requestCode(6);

// ---- on the bus ----

inline constexpr const char* kHidBusDevice = "KIVHIDBUS";
// Output: u32 generation, then the names of the interfaces present, each ended by a 0 byte. The
// generation grows at each arrival and removal.
inline constexpr uint32_t kListInterfaces = requestCode(16);
inline constexpr uint32_t kMaxListBytes = 4096;
// Input: u32 generation. Pends until the bus's generation differs; output: u32 the new generation.
inline constexpr uint32_t kWaitForChange = requestCode(17);

}  // namespace hidreq
