// The simulated character/graphic display's side of its commands: the pieces of a command joined, one
// RAS status per command (none for the reset), the font memory it keeps, and the hardware errors the
// hands ask for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/UsbDeviceProtocol.h"
#include "sim/usbtree/devices/SimApaDisplay.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The host's output reports (id byte first) for one command.
std::vector<Bytes> Pieces(const Bytes& command) {
    std::vector<Bytes> out;
    size_t at = 0;
    do {
        const size_t n = std::min(usbdev::kMaxApaPiece, command.size() - at);
        Bytes r(1 + usbdev::kApaOutputBytes, 0);
        r[1] = usbdev::kApaCommand;
        r[2] = static_cast<uint8_t>((at + n == command.size() ? usbdev::kApaLastPiece : 0) |
                                    (at == 0 ? usbdev::kApaFirstPiece : 0));
        r[3] = static_cast<uint8_t>(n);
        std::copy_n(command.begin() + static_cast<ptrdiff_t>(at), n, r.begin() + 4);
        out.push_back(r);
        at += n;
    } while (at < command.size());
    return out;
}

// The status the display answers to `command`: nothing when it stays silent.
std::optional<uint16_t> Send(sim::SimApaDisplay& display, const Bytes& command, uint8_t* first = nullptr) {
    std::vector<Bytes> answers;
    for (const Bytes& piece : Pieces(command)) {
        EXPECT_TRUE(answers.empty()) << "an answer before the command was whole";
        answers = display.take(piece);
    }
    if (answers.empty()) return std::nullopt;
    EXPECT_EQ(answers.size(), 1u);
    const Bytes& a = answers[0];
    EXPECT_EQ(a.size(), 1 + usbdev::kApaInputBytes);
    EXPECT_EQ(a[1], usbdev::kApaStatus);
    if (first != nullptr) *first = a[2];
    return static_cast<uint16_t>(a[3] | a[4] << 8);
}

Bytes Block(uint16_t k, uint8_t fill) {
    Bytes b = {usbdev::kApaFontBlock, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
    b.resize(3 + usbdev::kApaBlockBytes, fill);
    return b;
}

const Bytes kWriteMode = {0xA1, 0x02};
const Bytes kErase = {0xA9, 0x00};
const Bytes kReset = {0x00, 0x40};

TEST(SimApaDisplay, KeepsTheBlocksOfADownloadAndAnswersEveryCommandButTheReset) {
    sim::SimApaDisplay display;
    // The font memory is closed until write mode.
    EXPECT_EQ(Send(display, kErase), usbdev::kApaRejected);
    EXPECT_EQ(Send(display, Block(0, 1)), usbdev::kApaRejected);
    uint8_t first = 0;
    EXPECT_EQ(Send(display, kWriteMode, &first), 0);
    EXPECT_EQ(first, 0xA1);
    EXPECT_EQ(Send(display, kErase), 0);
    for (uint16_t k = 0; k < 3; ++k) EXPECT_EQ(Send(display, Block(k, static_cast<uint8_t>(k)), &first), 0);
    EXPECT_EQ(first, 0xA8);
    // A block cut short, and a command the display does not know.
    Bytes shortBlock = Block(3, 3);
    shortBlock.pop_back();
    EXPECT_EQ(Send(display, shortBlock), usbdev::kApaRejected);
    EXPECT_EQ(Send(display, {0x55, 0x01}), usbdev::kApaRejected);
    EXPECT_EQ(Send(display, kReset), std::nullopt);
    const std::string text = display.describe();
    EXPECT_NE(text.find("font memory closed erases 1 resets 1\nfont blocks 3 last 2 sum 0x"),
              std::string::npos)
        << text;
    // After the restart the memory is closed again.
    EXPECT_EQ(Send(display, Block(4, 4)), usbdev::kApaRejected);
}

TEST(SimApaDisplay, InjectedHardwareErrorsHitTheCommandsAskedForAndCarryNothingOut) {
    sim::SimApaDisplay display;
    ASSERT_TRUE(display.failCommands(2, uint8_t{0xA8}));
    EXPECT_EQ(Send(display, kWriteMode), 0);
    EXPECT_EQ(Send(display, kErase), 0);
    EXPECT_EQ(Send(display, Block(0, 9)), usbdev::kApaHardwareError);
    EXPECT_EQ(Send(display, Block(1, 9)), usbdev::kApaHardwareError);
    EXPECT_EQ(Send(display, Block(2, 9)), 0);
    EXPECT_NE(display.describe().find("font blocks 1 last 2"), std::string::npos) << display.describe();

    // Any command, even the reset, which then answers with the error instead of restarting.
    ASSERT_TRUE(display.failCommands(1, std::nullopt));
    EXPECT_EQ(Send(display, kReset), usbdev::kApaHardwareError);
    EXPECT_NE(display.describe().find("resets 0"), std::string::npos) << display.describe();
    // Count 0 clears what was queued.
    ASSERT_TRUE(display.failCommands(5, std::nullopt));
    ASSERT_TRUE(display.failCommands(0, std::nullopt));
    EXPECT_EQ(Send(display, kErase), 0);
    EXPECT_NE(display.describe().find("hardware errors 3 failing next 0\n"), std::string::npos)
        << display.describe();
}

TEST(SimApaDisplay, AnOverlongOrCutOffCommandDoesNotSpillIntoTheNext) {
    sim::SimApaDisplay display;
    EXPECT_EQ(Send(display, kWriteMode), 0);
    Bytes huge(usbdev::kMaxApaCommand + 10, 0xA8);
    EXPECT_EQ(Send(display, huge), usbdev::kApaRejected);
    // The next command starts afresh.
    EXPECT_EQ(Send(display, kErase), 0);
    // So does one after a command cut off before its last piece.
    auto pieces = Pieces(Block(1, 1));
    EXPECT_TRUE(display.take(pieces[0]).empty());
    EXPECT_EQ(Send(display, Block(2, 2)), 0);
    EXPECT_NE(display.describe().find("font blocks 1 last 2"), std::string::npos) << display.describe();
}

}  // namespace
