// The trace buffer of the communication driver's older (VxD) form, "\\.\KIVDCS.VXD": its requests and
// the record the trace tool writes. The trace tool (server/trace) speaks it; the simulated terminal's
// buffer (sim/tracebuf) answers it. Every request is synchronous.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tracebuf {

// The device's name, without "\\.\".
inline constexpr const char* kDeviceName = "KIVDCS.VXD";

// Request codes.
inline constexpr uint32_t kWriteRecord = 0x2001;  // the write record as input and output
inline constexpr uint32_t kReadRecord = 0x2005;   // output: the next record, at most kMaxReadRecord bytes
inline constexpr uint32_t kTraceOn = 0x2006;
inline constexpr uint32_t kTraceOff = 0x2007;
inline constexpr uint32_t kShow = 0x2008;
inline constexpr uint32_t kHide = 0x2009;
inline constexpr uint32_t kCloseRequest = 0x0E00;  // sent before the handle is closed; no buffers

// A record read back: byte 0 its kind, the rest its body.
inline constexpr size_t kMaxReadRecord = 2000;
inline constexpr uint8_t kTextRecord = ' ';   // bytes 1 to the end: text
inline constexpr uint8_t kTraceRecord = 'T';  // byte 1 major, byte 2 minor, bytes 3 to the end: data
inline constexpr size_t kTraceRecordHeader = 3;

// The record a write carries (little-endian). The text is not zero-terminated; bytes after it are not
// set.
inline constexpr size_t kWriteTextSize = 1024;
#pragma pack(push, 1)
struct WriteRecord {
    uint8_t major;
    uint8_t minor;
    char text[kWriteTextSize];
    uint16_t length;  // bytes of text
};
#pragma pack(pop)
static_assert(offsetof(WriteRecord, major) == 0);
static_assert(offsetof(WriteRecord, minor) == 1);
static_assert(offsetof(WriteRecord, text) == 2);
static_assert(offsetof(WriteRecord, length) == 1026);
static_assert(sizeof(WriteRecord) == 1028);

}  // namespace tracebuf
