// The protocol between kivsim and the processes that reach its devices. One SOCK_SEQPACKET connection
// per client process, one packet per frame: a 32-byte little-endian header, then `payloadSize` bytes.
//
// The client says Hello first and learns the names kivsim serves (Names); then it opens files (Open →
// Opened, the server's fileId), sends requests (Ioctl → Dispatched, and Completed later for a request
// left pending), cancels the pending requests of a file (Cancel, answered through their Completed) and
// closes files (Close → Closed, after the Completed of whatever the close cancelled). A client waits
// for Dispatched before it goes on, as a caller of DeviceIoControl waits for the driver's dispatch
// routine; so one thread's requests reach the driver in the order they were made.
//
// The requestId is the client's (never 0; unique among its requests still running), the fileId the
// server's (never 0). Fields a kind does not name are 0. Every frame is checked whole on receipt
// (platform/device/KivsimFrames.h); a frame that does not pass ends the connection.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "contracts/DriverEnvelope.h"

namespace kivsim::wire {

inline constexpr uint32_t kMagic = 0x4D53564B;  // "KVSM"
inline constexpr uint16_t kVersion = 1;

// The socket's file name in the runtime directory (platform/ui/transport/RuntimeDirectory.h).
inline constexpr std::string_view kSocketName = "kivsim.sock";
// The file beside it whose advisory lock (flock) the serving kivsim holds for its whole life: one kivsim
// per runtime directory, and a socket there without the lock held is one a dead kivsim left.
inline constexpr std::string_view kLockName = "kivsim.lock";

enum class Kind : uint16_t {
    Hello = 1,       // c→s: requestId
    Names = 2,       // s→c: requestId; status 0 and NameEntry[], or a refusal: its error, requestId 0
    Open = 3,        // c→s: requestId; OpenBody as payload
    Opened = 4,      // s→c: requestId, status; fileId when status is 0
    Ioctl = 5,       // c→s: requestId, fileId, code, length = output room; the input as payload
    Dispatched = 6,  // s→c: requestId, fileId, status: ERROR_IO_PENDING (pending), else final (below)
    Completed = 7,   // s→c: requestId, fileId: the end of a pending request (below)
    Cancel = 8,      // c→s: requestId of the request to cancel, fileId
    Close = 9,       // c→s: requestId, fileId
    Closed = 10,     // s→c: requestId, fileId, status
};
// A final Dispatched and Completed: status 0 or the error; length = the device's count of returned
// bytes; the payload = that many output bytes, at most the output room (none after an error).

#pragma pack(push, 1)
struct Header {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;
    uint32_t requestId;
    uint32_t fileId;
    uint32_t code;
    uint32_t length;
    uint32_t status;
    uint32_t payloadSize;
};

// A device name: printable, without '\', '/' or ':', NUL-terminated within the field.
inline constexpr size_t kNameField = 32;
struct NameEntry {
    char name[kNameField];
};

struct OpenBody {
    char name[kNameField];
    uint32_t access;  // GENERIC_READ | GENERIC_WRITE or fewer
    uint32_t share;   // FILE_SHARE_READ | FILE_SHARE_WRITE or fewer
    uint32_t flags;   // kOpenOverlapped or 0
    uint32_t reserved;
};
#pragma pack(pop)

inline constexpr uint32_t kOpenOverlapped = 1;

static_assert(std::endian::native == std::endian::little, "frames are little-endian, and so is the host");
static_assert(offsetof(Header, magic) == 0);
static_assert(offsetof(Header, version) == 4);
static_assert(offsetof(Header, kind) == 6);
static_assert(offsetof(Header, requestId) == 8);
static_assert(offsetof(Header, fileId) == 12);
static_assert(offsetof(Header, code) == 16);
static_assert(offsetof(Header, length) == 20);
static_assert(offsetof(Header, status) == 24);
static_assert(offsetof(Header, payloadSize) == 28);
static_assert(sizeof(Header) == 32);
static_assert(offsetof(NameEntry, name) == 0);
static_assert(sizeof(NameEntry) == 32);
static_assert(offsetof(OpenBody, name) == 0);
static_assert(offsetof(OpenBody, access) == 32);
static_assert(offsetof(OpenBody, share) == 36);
static_assert(offsetof(OpenBody, flags) == 40);
static_assert(offsetof(OpenBody, reserved) == 44);
static_assert(sizeof(OpenBody) == 48);

// The most input or output one request carries: the drivers' 4,104-byte envelope with a small margin.
inline constexpr uint32_t kMaxData = 4160;
static_assert(kMaxData >= kDriverEnvelopeSize);
// The most names one terminal serves.
inline constexpr uint32_t kMaxNames = 64;  // the USB tree adds its bus, HID interfaces and hubs
inline constexpr size_t kMaxPayload = kMaxData;
static_assert(kMaxNames * sizeof(NameEntry) <= kMaxPayload);
inline constexpr size_t kMaxPacket = sizeof(Header) + kMaxPayload;

}  // namespace kivsim::wire
