// kivsim's frames as each side checks them on receipt, and who may connect.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/device/KivsimFrames.h"
#include "sim/kivsim/PeerPolicy.h"

namespace {

using namespace kivsim::wire;

// Sets payloadSize from the payload actually passed, so a built packet is always self-consistent.
// Cases that need a mismatch edit the bytes afterwards.
std::vector<uint8_t> packet(const Header& header, std::vector<uint8_t> payload = {}) {
    Header h = header;
    h.payloadSize = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> bytes(sizeof h + payload.size());
    std::memcpy(bytes.data(), &h, sizeof h);
    // The guard avoids handing memcpy the data pointer of an empty vector, which may be null; that
    // is undefined even with a zero count.
    if (!payload.empty()) std::memcpy(bytes.data() + sizeof h, payload.data(), payload.size());
    return bytes;
}

// Leaves the final name byte at the zero from value-initialization, so the name is always
// terminated, and a longer name is cut to fit. Access defaults to read plus write.
std::vector<uint8_t> openBody(const char* name, uint32_t access = plat::GENERIC_READ | plat::GENERIC_WRITE) {
    OpenBody body{};
    std::strncpy(body.name, name, sizeof body.name - 1);
    body.access = access;
    body.share = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;
    body.flags = kOpenOverlapped;
    std::vector<uint8_t> bytes(sizeof body);
    std::memcpy(bytes.data(), &body, sizeof body);
    return bytes;
}

// Request 7 on file 3, as answer() also uses, and length is the output size the client asks for:
// ioctl(kMaxData + 1) must be refused.
Header ioctl(uint32_t outLength) {
    Header h = makeHeader(Kind::Ioctl, 7, 3);
    h.code = 0x83000034;
    h.length = outLength;
    return h;
}

// A reply to the same request and file as ioctl(), carrying a status and a byte count that the
// payload must agree with.
Header answer(Kind kind, uint32_t status, uint32_t length) {
    Header h = makeHeader(kind, 7, 3);
    h.status = status;
    h.length = length;
    return h;
}

// Each case is a complete packet, the side that receives it, and whether parseFrame must accept
// it. Most rejected cases change one property of an accepted neighbour.
TEST(KivsimWire, FramesAreCheckedWhole) {
    struct Case {
        const char* what;
        Direction direction;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // Two NameEntry slots, zero-filled, so each name is followed only by zeros up to the end of
    // its slot.
    const auto names = [] {
        std::vector<uint8_t> bytes(2 * sizeof(NameEntry), 0);
        std::memcpy(bytes.data(), "KIVDCS", 6);
        std::memcpy(bytes.data() + sizeof(NameEntry), "KIVNVRAM", 8);
        return bytes;
    }();
    // Takes the bytes by value, so mutating one case leaves the shared base packet untouched for
    // the others.
    const auto mutate = [](std::vector<uint8_t> bytes, const std::function<void(std::vector<uint8_t>&)>& f) {
        f(bytes);
        return bytes;
    };
    const auto hello = packet(makeHeader(Kind::Hello, 1));
    // 4104 bytes of input, sent with an output length of 4104 as well.
    const auto envelope = std::vector<uint8_t>(4104, 0x11);
    // A Names header with ERROR_ACCESS_DENIED: valid before any hello when it is empty, refused
    // once it also carries names.
    Header refusal = makeHeader(Kind::Names);
    refusal.status = plat::ERROR_ACCESS_DENIED;
    // The same header is accepted with success, and refused with a failure status because it still
    // names file 9.
    Header opened = makeHeader(Kind::Opened, 5, 9);
    Header openFailed = makeHeader(Kind::Opened, 5, 9);
    openFailed.status = plat::ERROR_FILE_NOT_FOUND;

    // The name-check cases corrupt the names payload at byte 2 or byte 20, and the Open-body cases
    // at byte 40 or byte 44, to hit one rule each.
    const Case cases[] = {
        {"hello", Direction::ToServer, hello, true},
        {"hello the wrong way", Direction::ToClient, hello, false},
        {"short header", Direction::ToServer, std::vector<uint8_t>(hello.begin(), hello.end() - 1), false},
        {"magic", Direction::ToServer, mutate(hello, [](auto& b) { b[0] ^= 1; }), false},
        {"version", Direction::ToServer, mutate(hello, [](auto& b) { b[4] = 2; }), false},
        {"kind 0", Direction::ToServer, mutate(hello, [](auto& b) { b[6] = 0; }), false},
        {"kind 11", Direction::ToServer, mutate(hello, [](auto& b) { b[6] = 11; }), false},
        {"payload size beyond the packet", Direction::ToServer, mutate(hello, [](auto& b) { b[28] = 1; }),
         false},
        {"hello with a payload", Direction::ToServer, packet(makeHeader(Kind::Hello, 1), {0}), false},
        {"hello with a file", Direction::ToServer, packet(makeHeader(Kind::Hello, 1, 2)), false},
        {"request id 0", Direction::ToServer, packet(makeHeader(Kind::Hello, 0)), false},
        {"names", Direction::ToClient, packet(makeHeader(Kind::Names, 1), names), true},
        {"names cut", Direction::ToClient,
         packet(makeHeader(Kind::Names, 1), std::vector<uint8_t>(names.begin(), names.end() - 1)), false},
        {"name without its zero", Direction::ToClient,
         packet(makeHeader(Kind::Names, 1), std::vector<uint8_t>(sizeof(NameEntry), 'A')), false},
        {"bytes after a name's zero", Direction::ToClient,
         packet(makeHeader(Kind::Names, 1), mutate(names, [](auto& b) { b[20] = 'X'; })), false},
        {"name with a backslash", Direction::ToClient,
         packet(makeHeader(Kind::Names, 1), mutate(names, [](auto& b) { b[2] = '\\'; })), false},
        {"empty name", Direction::ToClient, packet(makeHeader(Kind::Names, 1), std::vector<uint8_t>(32, 0)),
         false},
        {"one name more than a terminal serves", Direction::ToClient,
         packet(makeHeader(Kind::Names, 1),
                [] {
                    // kMaxNames + 1 slots, each starting with 'A' and otherwise zero, so every
                    // entry is a valid name and only the count is wrong.
                    std::vector<uint8_t> b((kMaxNames + 1) * sizeof(NameEntry), 0);
                    // The <= bound gives kMaxNames + 1 iterations, one per slot.
                    for (size_t i = 0; i <= kMaxNames; ++i) b[i * sizeof(NameEntry)] = 'A';
                    return b;
                }()),
         false},
        {"refusal before the hello", Direction::ToClient, packet(refusal), true},
        {"refusal with names", Direction::ToClient, packet(refusal, names), false},
        {"open", Direction::ToServer, packet(makeHeader(Kind::Open, 5), openBody("KIVDCS")), true},
        {"open of a name with a colon", Direction::ToServer,
         packet(makeHeader(Kind::Open, 5), openBody("C:")), false},
        {"open with unknown access", Direction::ToServer,
         packet(makeHeader(Kind::Open, 5), openBody("KIVDCS", 0x10000000)), false},
        {"open with a reserved word", Direction::ToServer,
         packet(makeHeader(Kind::Open, 5), mutate(openBody("KIVDCS"), [](auto& b) { b[44] = 1; })), false},
        {"open with flags", Direction::ToServer,
         packet(makeHeader(Kind::Open, 5), mutate(openBody("KIVDCS"), [](auto& b) { b[40] = 2; })), false},
        {"open cut", Direction::ToServer, packet(makeHeader(Kind::Open, 5), std::vector<uint8_t>(47, 0)),
         false},
        {"opened", Direction::ToClient, packet(opened), true},
        {"opened without a file", Direction::ToClient, packet(makeHeader(Kind::Opened, 5)), false},
        {"open failed", Direction::ToClient, packet(makeHeader(Kind::Opened, 5, 0)), false},
        {"open failed with a file", Direction::ToClient, packet(openFailed), false},
        {"ioctl with the envelope", Direction::ToServer, packet(ioctl(4104), envelope), true},
        {"ioctl with the largest input", Direction::ToServer,
         packet(ioctl(kMaxData), std::vector<uint8_t>(kMaxData)), true},
        {"ioctl asking for too much output", Direction::ToServer, packet(ioctl(kMaxData + 1)), false},
        {"ioctl with too much input", Direction::ToServer,
         packet(ioctl(0), std::vector<uint8_t>(kMaxData + 1)), false},
        {"ioctl without a file", Direction::ToServer, packet(makeHeader(Kind::Ioctl, 7)), false},
        {"pending", Direction::ToClient, packet(answer(Kind::Dispatched, plat::ERROR_IO_PENDING, 0)), true},
        {"pending with bytes", Direction::ToClient,
         packet(answer(Kind::Dispatched, plat::ERROR_IO_PENDING, 4), {1, 2, 3, 4}), false},
        {"dispatched with its answer", Direction::ToClient,
         packet(answer(Kind::Dispatched, 0, 116), std::vector<uint8_t>(116)), true},
        {"an answer longer than its count", Direction::ToClient,
         packet(answer(Kind::Dispatched, 0, 2), {1, 2, 3}), false},
        {"a failure with bytes", Direction::ToClient,
         packet(answer(Kind::Completed, plat::ERROR_OPERATION_ABORTED, 0), {1}), false},
        {"completed", Direction::ToClient, packet(answer(Kind::Completed, plat::ERROR_OPERATION_ABORTED, 0)),
         true},
        {"completed as pending", Direction::ToClient,
         packet(answer(Kind::Completed, plat::ERROR_IO_PENDING, 0)), false},
        {"cancel", Direction::ToServer, packet(makeHeader(Kind::Cancel, 7, 3)), true},
        {"cancel of no file", Direction::ToServer, packet(makeHeader(Kind::Cancel, 7)), false},
        {"close", Direction::ToServer, packet(makeHeader(Kind::Close, 8, 3)), true},
        {"closed", Direction::ToClient, packet(makeHeader(Kind::Closed, 8, 3)), true},
        {"closed with bytes", Direction::ToClient, packet(makeHeader(Kind::Closed, 8, 3), {0}), false},
    };
    // A fresh Frame for each case keeps one case's parsed state from leaking into the next; the
    // label names the failing case.
    for (const Case& c : cases) {
        Frame frame{};
        EXPECT_EQ(parseFrame(c.bytes, c.direction, frame), c.accepted) << c.what;
        if (c.accepted) {
            // An accepted frame's payload must be everything after the header, neither trimmed nor
            // padded.
            EXPECT_EQ(frame.payload.size(), c.bytes.size() - sizeof(Header)) << c.what;
        }
    }
}

// A completing context of kivsim sends without waiting: on a socket the client does not read, the send
// is refused whole and the frames already sent arrive intact.
TEST(KivsimWire, SendThatMustNotWaitIsRefusedWholeOnAFullSocket) {
    // SOCK_SEQPACKET keeps each send as one packet, so frames cannot merge or split on the way.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    const std::vector<uint8_t> payload(1000, 0x5A);
    const Header h = answer(Kind::Completed, 0, static_cast<uint32_t>(payload.size()));
    // The true flag asks for a send that does not wait. The loop stops at the first refusal, and
    // EAGAIN shows the refusal came from the full socket rather than another error.
    int sent = 0;
    while (sendFrame(fds[0], h, payload, true)) ++sent;
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(sent, 0);
    std::vector<uint8_t> buffer(kMaxPacket + 1);
    for (int i = 0; i < sent; ++i) {
        const ssize_t n = receivePacket(fds[1], buffer, true);
        // Every queued frame is exactly a header plus 1000 bytes, so the refused send left no
        // partial frame behind.
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof(Header) + payload.size())) << "frame " << i;
        Frame frame{};
        EXPECT_TRUE(parseFrame(std::span(buffer.data(), static_cast<size_t>(n)), Direction::ToClient, frame));
    }
    // After the counted frames the socket is empty: a receive that does not wait returns -1 with
    // EAGAIN.
    EXPECT_EQ(receivePacket(fds[1], buffer, true), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fds[0]);
    close(fds[1]);
}

// The own user is allowed whatever its groups. Any other uid, root included, needs the socket
// group as its primary group or among its supplementary groups.
TEST(KivsimWire, PeersOfAnotherUserNeedTheSocketsGroup) {
    // Only the second entry is the socket group, so {extra, 1} gives a non-empty group list that
    // lacks it.
    const gid_t extra[] = {20, 1001};
    struct Case {
        uid_t uid;
        gid_t gid;
        std::span<const gid_t> groups;
        bool allowed;
    };
    constexpr uid_t kOwn = 1000;
    constexpr gid_t kSocketGroup = 1001;
    const Case cases[] = {
        {kOwn, 5000, {}, true},           // our own user, whatever its group
        {2000, kSocketGroup, {}, true},   // primary group
        {2000, 5000, extra, true},        // supplementary group
        {2000, 5000, {extra, 1}, false},  // groups, but not the socket's
        {0, 0, {}, false},                // root is another user too
    };
    // groups is a span over extra, which lives for the whole test, so the credentials never point
    // at freed storage.
    for (const Case& c : cases) {
        kivsim::PeerCredentials peer;
        peer.uid = c.uid;
        peer.gid = c.gid;
        peer.groups = c.groups;
        EXPECT_EQ(kivsim::peerAllowed(peer, kOwn, kSocketGroup), c.allowed) << c.uid << "/" << c.gid;
    }
}

}  // namespace
