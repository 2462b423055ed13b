// The frames of kivsim's protocol (contracts/KivsimWire.h) as both of its sides build, check, send and
// receive them: the device namespace's remote backend (RemoteTerminal) and kivsim's server.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "contracts/KivsimWire.h"

namespace kivsim::wire {

enum class Direction {
    ToServer,  // frames a client sends
    ToClient,  // frames the server sends
};

struct Frame {
    Header header;
    std::span<const uint8_t> payload;  // into the packet
};

// A header with magic, version and kind set, everything else 0.
Header makeHeader(Kind kind, uint32_t requestId = 0, uint32_t fileId = 0);

// Checks a received packet: a whole header with magic, version and a kind that travels in
// `direction`, payloadSize equal to the bytes after the header, and each kind's own rules (its
// payload's size and content, its unused fields 0, ids not 0). True when it may be used.
bool parseFrame(std::span<const uint8_t> packet, Direction direction, Frame& out);

// Whether `name` fits a NameEntry or OpenBody field: 1-31 printable characters, no '\', '/', ':'.
bool validName(std::string_view name);
// The name in a field checked by parseFrame.
std::string_view fieldName(const char (&field)[kNameField]);

// Sends one frame: false when the connection is gone, or, with `dontWait`, when the socket would not
// take it at once (errno EAGAIN; nothing was sent).
bool sendFrame(int fd, const Header& header, std::span<const uint8_t> payload = {}, bool dontWait = false);
// Receives one packet into `buffer` (kMaxPacket + 1 bytes at least): its size, 0 at the end of the
// connection, -1 on an error (errno; EMSGSIZE for a packet longer than the buffer, EAGAIN when
// `dontWait` and nothing was there).
ssize_t receivePacket(int fd, std::span<uint8_t> buffer, bool dontWait = false);

}  // namespace kivsim::wire
