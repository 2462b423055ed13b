/*
 * Checks, sends and receives the frames of the protocol. parseFrame copies the header out of the
 * packet and checks magic, version, kind range, direction and exact payload size. It then applies
 * the per-kind field rules in checkKind. sendFrame sets payloadSize itself and hands header and
 * payload to a single sendmsg, so they leave as one packet. receivePacket turns a truncated packet
 * into an EMSGSIZE error rather than a short read.
 */
#include "platform/device/KivsimFrames.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "platform/base/WinError.h"
#include "platform/device/Device.h"

namespace kivsim::wire {

namespace {

// The only access and share bits an Open body may carry; any other bit makes the frame invalid.
constexpr uint32_t kAccessBits = plat::GENERIC_READ | plat::GENERIC_WRITE;
constexpr uint32_t kShareBits = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;

bool travels(Kind kind, Direction direction) {
    switch (kind) {
        case Kind::Hello:
        case Kind::Open:
        case Kind::Ioctl:
        case Kind::Cancel:
        case Kind::Close:
            return direction == Direction::ToServer;
        case Kind::Names:
        case Kind::Opened:
        case Kind::Dispatched:
        case Kind::Completed:
        case Kind::Closed:
            return direction == Direction::ToClient;
    }
    return false;
}

bool validField(const char (&field)[kNameField]) {
    const size_t length = strnlen(field, kNameField);
    // A field filled to the end with no terminating zero is rejected.
    if (length == kNameField) return false;
    // Nothing may hide after the terminating zero.
    for (size_t i = length; i < kNameField; ++i) {
        if (field[i] != '\0') return false;
    }
    return validName(std::string_view(field, length));
}

// The answer of a request: nothing after an error, never more than the device's count.
bool validAnswer(const Header& h) {
    // The payload is the output the device returned, so it may not exceed the device's count:
    // length 4 with payloadSize 8 fails, and a failed status allows no payload at all.
    if (h.payloadSize > h.length) return false;
    return h.status == plat::ERROR_SUCCESS || h.payloadSize == 0;
}

bool checkKind(const Header& h, std::span<const uint8_t> payload) {
    // A refusal goes out before the client's hello was read, so without its id.
    const bool refusal = static_cast<Kind>(h.kind) == Kind::Names && h.status != 0;
    // Every other frame needs a non-zero request id, so a zero id can only be a refusal.
    if (h.requestId == 0 && !refusal) return false;
    switch (static_cast<Kind>(h.kind)) {
        case Kind::Hello:
            return h.fileId == 0 && h.code == 0 && h.length == 0 && h.status == 0 && payload.empty();
        case Kind::Names: {
            if (h.fileId != 0 || h.code != 0 || h.length != 0) return false;
            if (h.status != 0) return payload.empty();
            // The payload must be a whole number of entries, at most kMaxNames of them.
            if (payload.size() % sizeof(NameEntry) != 0 || payload.size() > kMaxNames * sizeof(NameEntry))
                return false;
            for (size_t at = 0; at < payload.size(); at += sizeof(NameEntry)) {
                NameEntry entry;
                // Copied out because the payload may sit at any alignment within the packet.
                std::memcpy(&entry, payload.data() + at, sizeof entry);
                if (!validField(entry.name)) return false;
            }
            return true;
        }
        case Kind::Open: {
            if (h.fileId != 0 || h.code != 0 || h.length != 0 || h.status != 0) return false;
            if (payload.size() != sizeof(OpenBody)) return false;
            OpenBody body;
            std::memcpy(&body, payload.data(), sizeof body);
            return validField(body.name) && (body.access & ~kAccessBits) == 0 &&
                   (body.share & ~kShareBits) == 0 && (body.flags & ~kOpenOverlapped) == 0 &&
                   body.reserved == 0;
        }
        case Kind::Opened:
            // Success and a file id go together: status 0 needs a non-zero fileId, and a failed
            // open must carry fileId 0.
            return h.code == 0 && h.length == 0 && payload.empty() && (h.status == 0) == (h.fileId != 0);
        case Kind::Ioctl:
            return h.fileId != 0 && h.status == 0 && h.length <= kMaxData && payload.size() <= kMaxData;
        case Kind::Dispatched:
            if (h.fileId == 0 || h.code != 0) return false;
            // A pending answer carries no count and no data; the data follows in a Completed
            // frame.
            if (h.status == plat::ERROR_IO_PENDING) return h.length == 0 && payload.empty();
            return validAnswer(h);
        case Kind::Completed:
            return h.fileId != 0 && h.code == 0 && h.status != plat::ERROR_IO_PENDING && validAnswer(h);
        case Kind::Cancel:
        case Kind::Close:
            return h.fileId != 0 && h.code == 0 && h.length == 0 && h.status == 0 && payload.empty();
        case Kind::Closed:
            // Unlike Cancel and Close, the status is left unchecked, so it may carry any result.
            return h.fileId != 0 && h.code == 0 && h.length == 0 && payload.empty();
    }
    return false;
}

}  // namespace

Header makeHeader(Kind kind, uint32_t requestId, uint32_t fileId) {
    // Value-initialised so every field the kind does not use is 0, as checkKind requires.
    Header h{};
    h.magic = kMagic;
    h.version = kVersion;
    h.kind = static_cast<uint16_t>(kind);
    h.requestId = requestId;
    h.fileId = fileId;
    return h;
}

bool validName(std::string_view name) {
    if (name.empty() || name.size() >= kNameField) return false;
    for (char c : name) {
        // Rejects control characters, space, DEL and every byte above 127, whether char is signed
        // or not, besides the path separators and ':'.
        if (c <= ' ' || c > '~' || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

std::string_view fieldName(const char (&field)[kNameField]) {
    return std::string_view(field, strnlen(field, kNameField));
}

bool parseFrame(std::span<const uint8_t> packet, Direction direction, Frame& out) {
    if (packet.size() < sizeof(Header)) return false;
    Header h;
    std::memcpy(&h, packet.data(), sizeof h);
    if (h.magic != kMagic || h.version != kVersion) return false;
    // Values outside Hello..Closed are turned away before the cast, so travels and checkKind see
    // only listed kinds.
    if (h.kind < static_cast<uint16_t>(Kind::Hello) || h.kind > static_cast<uint16_t>(Kind::Closed))
        return false;
    if (!travels(static_cast<Kind>(h.kind), direction)) return false;
    if (h.payloadSize > kMaxPayload || h.payloadSize != packet.size() - sizeof(Header)) return false;
    const std::span<const uint8_t> payload = packet.subspan(sizeof(Header));
    if (!checkKind(h, payload)) return false;
    out.header = h;
    // The payload points into `packet`, so the frame is only usable while the caller's buffer
    // lives.
    out.payload = payload;
    return true;
}

bool sendFrame(int fd, const Header& header, std::span<const uint8_t> payload, bool dontWait) {
    if (payload.size() > kMaxPayload) return false;
    Header h = header;
    // Any payloadSize the caller set is overwritten with the real size.
    h.payloadSize = static_cast<uint32_t>(payload.size());
    iovec parts[2] = {{&h, sizeof h}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    for (;;) {
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
        if (sent >= 0) {
            if (static_cast<size_t>(sent) == sizeof h + payload.size()) return true;
            // A partial send is reported as a failure with EMSGSIZE.
            errno = EMSGSIZE;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

ssize_t receivePacket(int fd, std::span<uint8_t> buffer, bool dontWait) {
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    for (;;) {
        const ssize_t received = ::recvmsg(fd, &message, dontWait ? MSG_DONTWAIT : 0);
        // MSG_TRUNC means the packet did not fit; with a buffer of kMaxPacket + 1 bytes, any
        // packet that fills it completely is too long, and is rejected instead of being cut short.
        if (received >= 0 && (message.msg_flags & MSG_TRUNC) != 0) {
            errno = EMSGSIZE;
            return -1;
        }
        if (received >= 0) return received;
        if (errno != EINTR) return -1;
    }
}

}  // namespace kivsim::wire
