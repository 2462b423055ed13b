/*
 * Builds and checks frame headers: makeFrame zeroes every field except magic, version and kind,
 * and parseFrame copies the header out of the packet and refuses it unless its size, fields and
 * kind-specific rules all agree.
 */
#include "platform/ui/transport/Frame.h"

#include <cstring>

#include "platform/ui/UiConstants.h"

namespace plat::ui {

bool crossesProcesses(uint32_t message, int64_t lParam) {
    return message != WM_CREATE && !(message == WM_DEVICECHANGE && lParam != 0);
}

FrameHeader makeFrame(FrameKind kind) {
    FrameHeader h{};
    h.magic = kFrameMagic;
    h.version = kFrameVersion;
    h.kind = static_cast<uint16_t>(kind);
    return h;
}

bool parseFrame(std::span<const std::byte> packet, uint32_t maxPayload, FrameHeader& header) {
    if (packet.size() < sizeof(FrameHeader)) return false;
    std::memcpy(&header, packet.data(), sizeof header);
    if (header.magic != kFrameMagic || header.version != kFrameVersion || header.reserved != 0) return false;
    const size_t payload = packet.size() - sizeof(FrameHeader);
    // A 70-byte packet has 14 bytes after the 56-byte header, so payloadSize must say exactly 14,
    // and 14 must not exceed maxPayload.
    if (header.payloadSize != payload || payload > maxPayload) return false;
    switch (static_cast<FrameKind>(header.kind)) {
        case FrameKind::Hello:
            return header.threadId != 0 && payload == 0;
        case FrameKind::Send:
            return header.hwnd != 0 && (payload == 0 || header.message == WM_COPYDATA) &&
                   crossesProcesses(header.message, static_cast<int32_t>(header.lParam));
        case FrameKind::Post:
            return payload == 0 && header.message != WM_COPYDATA &&
                   crossesProcesses(header.message, static_cast<int32_t>(header.lParam));
        case FrameKind::Reply:
            return payload == 0;
    }
    // A kind outside the four known ones falls out of the switch and is refused.
    return false;
}

}  // namespace plat::ui
