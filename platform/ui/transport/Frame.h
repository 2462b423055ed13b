// The frames that carry messages between processes over a SOCK_SEQPACKET connection: one packet per
// frame, a fixed 56-byte little-endian header followed by the WM_COPYDATA bytes of a send. A connection
// goes from one sending thread to one receiving thread: it starts with a hello naming the receiving
// thread, then carries sends and posts one way and replies the other. Anything that does not validate
// is dropped and the connection closed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plat::ui {

enum class FrameKind : uint16_t {
    Hello = 1,  // sender -> receiver, first frame: threadId = the receiving thread
    Send = 2,   // sender -> receiver: a sent message, answered by a reply with the same seq
    Post = 3,   // sender -> receiver: a posted message, not answered
    Reply = 4,  // receiver -> sender: status 0 and the result, or an error number
};

inline constexpr uint32_t kFrameMagic = 0x49554B56;  // "VKUI"
inline constexpr uint16_t kFrameVersion = 1;

#pragma pack(push, 1)
struct FrameHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;
    uint32_t seq;          // send and reply: matches a reply to its send
    uint32_t threadId;     // hello: the receiving thread
    uint32_t hwnd;         // send, post: the target window
    uint32_t message;      // send, post
    uint32_t wParam;       // send, post: the low 32 bits
    uint32_t lParam;       // send, post: the low 32 bits (not used for WM_COPYDATA)
    uint32_t copyTag;      // WM_COPYDATA: dwData
    uint32_t payloadSize;  // bytes after the header: WM_COPYDATA's cbData
    uint32_t status;       // reply: 0 or the error number
    uint32_t reserved;     // 0
    int64_t result;        // reply: the window procedure's result
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "frames are little-endian, and so is the host");
static_assert(offsetof(FrameHeader, magic) == 0);
static_assert(offsetof(FrameHeader, version) == 4);
static_assert(offsetof(FrameHeader, kind) == 6);
static_assert(offsetof(FrameHeader, seq) == 8);
static_assert(offsetof(FrameHeader, threadId) == 12);
static_assert(offsetof(FrameHeader, hwnd) == 16);
static_assert(offsetof(FrameHeader, message) == 20);
static_assert(offsetof(FrameHeader, wParam) == 24);
static_assert(offsetof(FrameHeader, lParam) == 28);
static_assert(offsetof(FrameHeader, copyTag) == 32);
static_assert(offsetof(FrameHeader, payloadSize) == 36);
static_assert(offsetof(FrameHeader, status) == 40);
static_assert(offsetof(FrameHeader, reserved) == 44);
static_assert(offsetof(FrameHeader, result) == 48);
static_assert(sizeof(FrameHeader) == 56);

// Whether a message may go to another process. WM_CREATE's lParam and WM_DEVICECHANGE's (when not 0)
// point to a block in the sender's memory, and a number from another process must never be taken for
// one of our pointers: these stay in their process. (WM_COPYDATA's block travels with the frame.)
bool crossesProcesses(uint32_t message, int64_t lParam);

// A header with magic and version set, everything else 0.
FrameHeader makeFrame(FrameKind kind);

// Checks a received packet: at least a header, magic, version, a known kind, reserved 0, payloadSize
// equal to the bytes after the header and at most `maxPayload`, a payload only on a WM_COPYDATA send,
// no WM_COPYDATA post, no message that may not cross processes, a hello naming a thread. True when the frame
// may be used; `header` then holds a copy of its header.
bool parseFrame(std::span<const std::byte> packet, uint32_t maxPayload, FrameHeader& header);

}  // namespace plat::ui
