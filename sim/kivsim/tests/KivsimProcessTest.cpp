// kivsim as a real process, reached from this test process through the device namespace as any client
// reaches it: the same answers as the terminal built in-process, overlapped waits that hold nothing
// up, cancel on close, a kivsim that dies, an orderly stop, NVRAM across a restart, and bad frames.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/device/KivsimFrames.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/nt/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Sync.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/DefaultTerminal.h"
#include "sim/kivsim/tests/KivsimProcess.h"
#include "sim/tests/TempDir.h"
#include "sim/usbtree/tests/DefaultTreeNames.h"

namespace {

// 8 bytes of head, whose word at offset 4 is the status, followed by 4096 bytes of data.
constexpr uint32_t kEnvelope = 4104;
constexpr uint32_t kReadWrite = plat::GENERIC_READ | plat::GENERIC_WRITE;
constexpr uint32_t kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;

// Puts the function number in bits 2 and up over the device base, leaving the two method bits
// zero. `<<` binds tighter than `|`. For example, dcs(14) = 0x83000038 and nvr(7) = 0x8400001C.
constexpr uint32_t dcs(uint32_t function) {
    return 0x83000000u | function << 2;
}
constexpr uint32_t nvr(uint32_t function) {
    return 0x84000000u | function << 2;
}

// Envelope offsets passed to put() count from the data, which starts 8 bytes in. For example,
// put(4, x) writes bytes 12-15.
struct Envelope {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kEnvelope, 0);

    void put(size_t dataOffset, uint32_t value) { std::memcpy(bytes.data() + 8 + dataOffset, &value, 4); }
    uint32_t status() const {
        uint32_t value;
        std::memcpy(&value, bytes.data() + 4, 4);
        return value;
    }
    uint8_t* data() { return bytes.data() + 8; }
};

// The defaulted == compares the error, the byte count and every envelope byte. Two exchanges are
// equal only if they match byte for byte.
struct Answer {
    uint32_t error;
    uint32_t bytes;
    std::vector<uint8_t> envelope;
    bool operator==(const Answer&) const = default;
};

class KivsimProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    // Disconnects this process from kivsim, then kills kivsim if it is still running. kill() does
    // nothing once a test has already stopped it.
    void TearDown() override {
        plat::disconnectSimulatedTerminal();
        kivsim_.kill(SIGKILL);
    }

    // The default description, with its card's firmware model replaced.
    std::string description(const std::string& firmware = "none") {
        // The file name carries the firmware, so different firmwares get different files. Asking
        // again for the same firmware rewrites the same file.
        const std::string path = dir_.file("terminal-" + firmware + ".kiv");
        std::ofstream(path) << kivsimtest::defaultTerminalText(firmware);
        return path;
    }

    void startAndConnect(const std::string& firmware = "none") {
        std::string said;
        ASSERT_TRUE(kivsim_.start(description(firmware), &said)) << said;
        ASSERT_EQ(plat::connectSimulatedTerminal(kivsim_.socket()), 0u);
        // With firmware "none" the description has no port lines. This list is what kivsim then
        // exposes, plus the default USB tree's names.
        EXPECT_EQ(plat::simulatedTerminalNames(),
                  simusbtest::withDefaultUsbTree(
                      {"KIVDCS", "KIVNVRAM", "KIVKBD", "KIVCDUP", "vkd", "KIVSIMCTL", "KIVDCS.VXD"}));
    }

    static plat::Handle open(const char* name, bool overlapped) {
        plat::Handle h = plat::kNullHandle;
        EXPECT_EQ(plat::createFile(name, kReadWrite, kShareAll, overlapped, h), 0u) << name;
        return h;
    }

    // A synchronous request, with the same buffer used for input and output. The Answer carries a
    // copy of the envelope as it was after the call.
    static Answer call(plat::Handle file, uint32_t code, Envelope& e) {
        uint32_t bytes = 0;
        const uint32_t error = plat::deviceIoControl(file, code, e.bytes.data(), kEnvelope, e.bytes.data(),
                                                     kEnvelope, &bytes, nullptr);
        return {error, bytes, e.bytes};
    }

    // A wait for the card's interrupt on slot 1, left pending.
    static void startWait(plat::Handle file, plat::Overlapped& ov, Envelope& e) {
        ASSERT_EQ(plat::createEvent(nullptr, true, false, ov.event), 0u);
        e.put(0, 1);
        uint32_t bytes = 0;
        ASSERT_EQ(plat::deviceIoControl(file, dcs(14), e.bytes.data(), kEnvelope, e.bytes.data(), kEnvelope,
                                        &bytes, &ov),
                  plat::ERROR_IO_PENDING);
    }

    simtest::TempDir dir_;
    // Declared after dir_, so dir_ already exists when the process helper takes its paths from it.
    kivsimtest::KivsimProcess kivsim_{dir_, VESK_KIVSIM};
};

// The slot table and a window exchange (write, request, read until the card answers) on the same
// terminal, once through kivsim and once through a kernel in this process.
TEST_F(KivsimProcessTest, SecondProcessGetsTheAnswersOfTheTerminalInProcess) {
    // Loopback firmware is used so the card answers the request, and the read loop in the exchange
    // can end.
    const std::string desc = description("loopback");
    std::string said;
    ASSERT_TRUE(kivsim_.start(desc, &said)) << said;
    ASSERT_EQ(plat::connectSimulatedTerminal(kivsim_.socket()), 0u);

    // The in-process host gets its own registry file and state directory, so it shares nothing
    // with kivsim's.
    plat::regSetStorePath(dir_.file("inprocess-registry.dat"));
    std::string error;
    const auto d = kivsim::readTerminalDescription(desc, dir_.file("inprocess-state"), error);
    ASSERT_TRUE(d) << error;
    ::mkdir(dir_.file("inprocess-state").c_str(), 0700);
    auto host = kivsim::TerminalHost::start(*d, {}, error);
    ASSERT_TRUE(host) << error;
    nt::FileRef local;
    ASSERT_EQ(host->kernel().openDevice("\\\\.\\KIVDCS", local), nt::STATUS_SUCCESS);
    const plat::Handle remote = open("\\\\.\\KIVDCS", false);

    // Both senders take the Envelope by value. Each step's input is therefore the same for the two
    // runs, whatever the previous step wrote back.
    const auto viaKivsim = [&](uint32_t code, Envelope e) { return call(remote, code, e); };
    const auto inProcess = [&](uint32_t code, Envelope e) {
        nt::ULONG bytes = 0;
        const nt::NTSTATUS status = host->kernel().deviceIoControl(local, code, e.bytes.data(), kEnvelope,
                                                                   e.bytes.data(), kEnvelope, &bytes);
        // The NTSTATUS collapses to 0 or 1, so only success versus failure is compared with
        // kivsim's Windows error.
        return Answer{status == nt::STATUS_SUCCESS ? 0u : 1u, bytes, e.bytes};
    };
    const auto exchange = [](const auto& send) {
        std::vector<Answer> answers;
        answers.push_back(send(dcs(13), Envelope{}));
        Envelope write;
        write.put(0, 1);
        // The image starts 4 bytes into the data, after the slot word. Its bytes are i*13+5
        // truncated to a byte.
        for (size_t i = 0; i < 2048; ++i) write.data()[4 + i] = static_cast<uint8_t>(i * 13 + 5);
        answers.push_back(send(dcs(3), write));
        Envelope request;
        request.put(0, 1);
        answers.push_back(send(dcs(1), request));
        Envelope read;
        read.put(0, 1);
        Answer got{};
        // Reads again about every millisecond, up to 5000 times, until the status bytes at 4-5
        // hold 0x00, 0x01. These form the 0x0100 that marks the card's answer.
        for (int i = 0; i < 5000; ++i) {
            got = send(dcs(2), read);
            if (got.envelope[4] == 0x00 && got.envelope[5] == 0x01) break;  // 0x0100: the card answered
            ::poll(nullptr, 0, 1);
        }
        // Index 2063 is 8 (envelope head) + 8 (read head) + 2047, the control byte. It is zeroed
        // because its value depends on timing, not on the path taken.
        got.envelope[8 + 8 + 2047] = 0;  // the control byte as it happened to be
        answers.push_back(got);
        return answers;
    };
    const std::vector<Answer> remoteAnswers = exchange(viaKivsim);
    const std::vector<Answer> localAnswers = exchange(inProcess);
    ASSERT_EQ(remoteAnswers.size(), localAnswers.size());
    const char* what[] = {"slot table", "write window", "request buffer", "read window"};
    for (size_t i = 0; i < remoteAnswers.size(); ++i)
        EXPECT_TRUE(remoteAnswers[i] == localAnswers[i]) << what[i];
    // 116 = 8 + 108, the envelope head plus the slot table. 2064 = 8 + 8 + 2048, the envelope
    // head, the read head and the image.
    EXPECT_EQ(remoteAnswers[0].bytes, 116u);
    EXPECT_EQ(remoteAnswers[3].bytes, 2064u);
    // Byte 100 of the image is 100*13+5 = 1305, which is 25 as a byte.
    EXPECT_EQ(remoteAnswers[3].envelope[8 + 8 + 100], static_cast<uint8_t>(100 * 13 + 5))
        << "the image came back";

    EXPECT_EQ(plat::closeHandle(remote), 0u);
    EXPECT_EQ(host->kernel().close(local), nt::STATUS_SUCCESS);
    // The in-process host is reset before the registry store path is cleared.
    host.reset();
    plat::regSetStorePath({});
}

TEST_F(KivsimProcessTest, PendingWaitHoldsNothingUpAndEndsWithItsFile) {
    startAndConnect();
    // Two files of the same device, one overlapped for the wait and one plain for the requests
    // made while it is pending.
    const plat::Handle waiting = open("\\\\.\\KIVDCS", true);
    const plat::Handle other = open("\\\\.\\KIVDCS", false);
    plat::Overlapped ov;
    Envelope wait;
    startWait(waiting, ov, wait);

    // Other requests of this process, on another file of the device and on another device, go on.
    Envelope table;
    const Answer slots = call(other, dcs(13), table);
    EXPECT_EQ(slots.error, 0u);
    EXPECT_EQ(slots.bytes, 116u);
    Envelope second;
    second.put(0, 1);
    // The second wait is refused in the status word, while the call itself returns no error.
    EXPECT_EQ(call(other, dcs(14), second).error, 0u);
    EXPECT_EQ(second.status(), 0xC1FCu) << "a second wait on the slot is refused at once";
    const plat::Handle nvram = open("\\\\.\\KIVNVRAM", false);
    Envelope info;
    info.put(0, 1);
    // 60 = 8 + 52, the envelope head plus the NVRAM info.
    EXPECT_EQ(call(nvram, nvr(7), info).bytes, 60u);
    EXPECT_EQ(info.status(), 0x100u);
    // A request the kernel fails at the I/O level reads as the Windows error, as in-process.
    Envelope neither;
    // The two method bits are set, so the kernel fails the request at the I/O level.
    EXPECT_EQ(call(other, dcs(13) | 3, neither).error, 1u) << "not METHOD_BUFFERED: ERROR_INVALID_FUNCTION";
    uint32_t bytes = 0;
    EXPECT_EQ(plat::getOverlappedResult(waiting, ov, bytes, false), plat::ERROR_IO_INCOMPLETE);

    // Closing the waiting file cancels its wait before closeHandle returns: the event is already
    // signalled at a zero timeout.
    EXPECT_EQ(plat::closeHandle(waiting), 0u);
    EXPECT_EQ(plat::waitForSingleObject(ov.event, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::getOverlappedResult(waiting, ov, bytes, false), plat::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(call(other, dcs(13), table).error, 0u) << "the other file is still served";
    EXPECT_EQ(plat::closeHandle(other), 0u);
    EXPECT_EQ(plat::closeHandle(nvram), 0u);
    plat::closeHandle(ov.event);
}

TEST_F(KivsimProcessTest, PendingWaitEndsWhenTheCardInterrupts) {
    startAndConnect("loopback");
    const plat::Handle file = open("\\\\.\\KIVDCS", true);
    // Hand the card an image and wait until it has taken it: not ready, and nothing asked of it yet.
    Envelope write;
    write.put(0, 1);
    // The image written is all zeros, since the envelope was never filled.
    EXPECT_EQ(call(file, dcs(3), write).error, 0u);
    for (int i = 0; i < 5000; ++i) {
        Envelope read;
        read.put(0, 1);
        // Stops once the card has taken the image and reports 0xC1FC, the not-ready state in which
        // a wait stays pending. Gives up after about 5000 reads.
        if (call(file, dcs(2), read).error == 0 && read.status() == 0xC1FC) break;
        ::poll(nullptr, 0, 1);
    }
    plat::Overlapped ov;
    Envelope wait;
    startWait(file, ov, wait);

    Envelope request;
    request.put(0, 1);
    // Asking the card for its buffer makes the loopback firmware answer and raise its interrupt,
    // which completes the pending wait.
    EXPECT_EQ(call(file, dcs(1), request).error, 0u);
    ASSERT_EQ(plat::waitForSingleObject(ov.event, 10'000), plat::WAIT_OBJECT_0);
    uint32_t bytes = 99;
    EXPECT_EQ(plat::getOverlappedResult(file, ov, bytes, false), 0u);
    EXPECT_EQ(bytes, 0u) << "completed by the driver's DPC";
    EXPECT_EQ(plat::closeHandle(file), 0u);
    plat::closeHandle(ov.event);
}

TEST_F(KivsimProcessTest, KivsimThatDiesEndsPendingAndLaterRequestsAsNotConnected) {
    startAndConnect();
    const plat::Handle waiting = open("\\\\.\\KIVDCS", true);
    const plat::Handle other = open("\\\\.\\KIVDCS", false);
    plat::Overlapped ov;
    Envelope wait;
    startWait(waiting, ov, wait);

    // SIGKILL gives kivsim no chance to close anything. Both the pending wait and a later
    // synchronous request end as not connected.
    kivsim_.kill(SIGKILL);
    ASSERT_EQ(plat::waitForSingleObject(ov.event, 10'000), plat::WAIT_OBJECT_0);
    uint32_t bytes = 0;
    EXPECT_EQ(plat::getOverlappedResult(waiting, ov, bytes, false), plat::ERROR_DEVICE_NOT_CONNECTED);
    Envelope table;
    EXPECT_EQ(call(other, dcs(13), table).error, plat::ERROR_DEVICE_NOT_CONNECTED);

    // The names leave this process asynchronously. The loop waits up to about 10 s for the list to
    // empty.
    for (int i = 0; i < 10'000 && !plat::simulatedTerminalNames().empty(); ++i) ::poll(nullptr, 0, 1);
    EXPECT_TRUE(plat::simulatedTerminalNames().empty());
    plat::Handle again = plat::kNullHandle;
    EXPECT_EQ(plat::createFile("\\\\.\\KIVDCS", kReadWrite, kShareAll, false, again),
              plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::connectSimulatedTerminal(kivsim_.socket()), plat::ERROR_FILE_NOT_FOUND)
        << "nobody listens";
    EXPECT_EQ(plat::closeHandle(waiting), 0u);
    EXPECT_EQ(plat::closeHandle(other), 0u);
    plat::closeHandle(ov.event);
}

TEST_F(KivsimProcessTest, StopsInOrderAndKeepsNvramAcrossARestart) {
    startAndConnect();
    Envelope write;
    write.put(0, 1);
    // Offset 0x200, length 32, then 32 data bytes from data offset 12, each 0x5A ^ i.
    write.put(4, 0x200);
    write.put(8, 32);
    for (uint8_t i = 0; i < 32; ++i) write.data()[12 + i] = static_cast<uint8_t>(0x5A ^ i);
    {
        const plat::Handle nvram = open("\\\\.\\KIVNVRAM", false);
        EXPECT_EQ(call(nvram, nvr(2), write).error, 0u);
        EXPECT_EQ(write.status(), 0x100u);
        // Left open: kivsim closes what a client leaves when it stops.
    }

    // Uses the same scratch directory and so the same runtime directory. The second kivsim must
    // refuse to start.
    kivsimtest::KivsimProcess second(dir_, VESK_KIVSIM);
    std::string said;
    EXPECT_FALSE(second.start(description(), &said)) << "one kivsim per runtime directory";
    // 1 << 8 is the raw wait status of a process that exited with code 1.
    EXPECT_EQ(second.exitStatus(), 1 << 8);

    // An orderly stop exits with 0 and removes its socket file.
    const int status = kivsim_.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(kivsim_.socket()));
    // Waits for the names to leave before reconnecting. The restart uses the same state directory,
    // so the NVRAM written above must still be there.
    for (int i = 0; i < 10'000 && !plat::simulatedTerminalNames().empty(); ++i) ::poll(nullptr, 0, 1);

    startAndConnect();
    const plat::Handle nvram = open("\\\\.\\KIVNVRAM", false);
    Envelope read;
    read.put(0, 1);
    read.put(4, 0x200);
    read.put(8, 32);
    EXPECT_EQ(call(nvram, nvr(1), read).error, 0u);
    EXPECT_EQ(read.status(), 0x100u);
    // Data offsets 12-43 hold the 32 bytes, and they are compared with what was written.
    EXPECT_TRUE(std::equal(read.data() + 12, read.data() + 44, write.data() + 12));
    EXPECT_EQ(plat::closeHandle(nvram), 0u);
}

TEST_F(KivsimProcessTest, BadFramesEndOnlyTheirConnection) {
    startAndConnect();
    const auto rawConnection = [this] {
        // A connection of its own, apart from this process's connection. The 10 s receive timeout
        // makes a kivsim that never closes fail the test rather than block it.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, kivsim_.socket().c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
    };
    // Returns true when kivsim closes the connection, which receivePacket shows by returning 0.
    // With helloFirst the handshake is done first, so the bad frame is judged after the hello.
    const auto endsAfter = [&](const std::vector<uint8_t>& bytes, bool helloFirst) {
        const int fd = rawConnection();
        std::vector<uint8_t> buffer(kivsim::wire::kMaxPacket + 1);
        if (helloFirst) {
            EXPECT_TRUE(kivsim::wire::sendFrame(fd, kivsim::wire::makeHeader(kivsim::wire::Kind::Hello, 1)));
            EXPECT_GT(kivsim::wire::receivePacket(fd, buffer), 0);
        }
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        const ssize_t n = kivsim::wire::receivePacket(fd, buffer);
        ::close(fd);
        return n == 0;
    };
    EXPECT_TRUE(endsAfter({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false)) << "not a frame";
    // A header of kind Open, sent before any hello.
    kivsim::wire::Header early = kivsim::wire::makeHeader(kivsim::wire::Kind::Open, 2);
    EXPECT_TRUE(endsAfter(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&early),
                                               reinterpret_cast<uint8_t*>(&early) + sizeof early),
                          false))
        << "a request before the hello";
    // The header claims one byte more than kMaxData. The vector also carries that many zero bytes
    // after the header.
    kivsim::wire::Header big = kivsim::wire::makeHeader(kivsim::wire::Kind::Ioctl, 2, 1);
    std::vector<uint8_t> oversized(sizeof big + kivsim::wire::kMaxData + 1);
    big.payloadSize = kivsim::wire::kMaxData + 1;
    std::memcpy(oversized.data(), &big, sizeof big);
    EXPECT_TRUE(endsAfter(oversized, true)) << "more than a request may carry";

    // This process's own connection was never touched.
    const plat::Handle file = open("\\\\.\\KIVDCS", false);
    Envelope table;
    EXPECT_EQ(call(file, dcs(13), table).error, 0u);
    EXPECT_EQ(plat::closeHandle(file), 0u);
}

}  // namespace
