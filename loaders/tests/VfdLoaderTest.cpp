// KIVFNVFD on a scripted VFD display: the font file checked whole, the commands with the blocks and
// the progress lines, erase only, the display's hardware-error bit, and a write failure during the
// reset that does not fail the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "loaders/kivfnvfd/VfdFontFile.h"
#include "loaders/kivfnvfd/VfdLoader.h"
#include "platform/testsupport/ManualClock.h"

namespace vfd_test {

using Bytes = std::vector<uint8_t>;

// Builds a font image of whole blocks, all bytes 0x5A, with the magic in the first 16 bytes and
// the header's block count stored big-endian at offsets 250 and 251; for declared 7, byte 250 is 0
// and byte 251 is 7. The count and the real size may differ on purpose, which the parse cases rely
// on.
Bytes Image(uint16_t blocks, uint16_t declared) {
    Bytes image(blocks * loaders::kVfdBlockBytes, 0x5A);
    std::memcpy(image.data(), loaders::kVfdMagic, 16);
    image[250] = static_cast<uint8_t>(declared >> 8);
    image[251] = static_cast<uint8_t>(declared);
    return image;
}

// Scripted display: every write is recorded, and each write other than the reset command answers
// by queueing one status message for Read to hand back, so the loader sees one status per command
// or block.
class Display : public loaders::LoaderApi {
  public:
    int Initialize(const char*, PosArg*, int) override { return 0; }
    int Open(const char*, const char*, PosArg*, int) override { return 4; }
    int IOCtl(int, int, PosArg*, int) override { return 0; }
    // Hands out one 16-byte QueueMessage per call; an empty queue reads as 0 bytes, meaning
    // nothing has arrived yet.
    int Read(int, void* buffer, int) override {
        if (queue.empty()) return 0;
        std::memcpy(buffer, &queue.front(), 16);
        queue.pop_front();
        return 16;
    }
    int Write(int, const void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        writes.emplace_back(p, p + length);
        // The reset command queues no status; with failReset it returns -1, and LastError then
        // gives the fixed 317.
        if (writes.back() == Bytes{0x00, 0x40}) return failReset ? -1 : length;
        // Status 0x421A answers the write just made; bit 21 of its mp1 is set only when
        // hardwareError is on.
        queue.push_back({0, 0x421A, 4u | (hardwareError ? 1u << 21 : 0u), 0});
        return length;
    }
    int Close(int) override { return 0; }
    int LastError() override { return 317; }

    bool hardwareError = false, failReset = false;
    std::deque<loaders::QueueMessage> queue;
    std::vector<Bytes> writes;
};

// Ties the fake display, a manual clock and the log together, appending every log line to
// transcript.
struct Rig {
    plat::ManualClock clock;
    Display display;
    loaders::LoaderLog log;
    std::string transcript;
    Rig() {
        log.SetSink([this](const std::string& line) { transcript += line; });
    }
    // Ticks the loader with 50 ms of manual time per tick, at most 1000 ticks (50 s), and reports
    // whether it finished; false means it never did.
    bool Go(loaders::VfdLoader& loader) {
        for (int i = 0; i < 1000; ++i) {
            clock.advance(50);
            if (loader.Tick()) return true;
        }
        return false;
    }
};

// Online message for display B; its mp1 differs from display A's only in the byte that equals the
// 0x2B every loader here is built with.
constexpr loaders::QueueMessage kOnlineB{0, 0x420D, 0x01112B02, 0};
constexpr loaders::LoaderOptionsBase kOptions{17, 1, false, false, false};

TEST(VfdFontFile, CheckedWhole) {
    std::string error;
    EXPECT_TRUE(loaders::ParseVfdFontFile(Image(3, 3), error));
    // What follows the blocks the header counts, a partial block among it, is not read.
    Bytes trailing = Image(3, 2);
    trailing.resize(trailing.size() + 100, 0x77);
    const auto file = loaders::ParseVfdFontFile(trailing, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->sendBlockNumber, 2);
    EXPECT_EQ(file->image.size(), 2 * loaders::kVfdBlockBytes);
    struct Case {
        Bytes image;
        const char* why;
    };
    Bytes badMagic = Image(1, 1);
    badMagic[0] = 'X';
    Bytes cut = Image(2, 2);
    cut.resize(cut.size() - 1);
    // error is reused across cases, so each failed parse must write its own reason for the find to
    // match.
    const std::vector<Case> cases = {{badMagic, "not a valid font file"},
                                     {Image(2, 3), "fewer blocks"},
                                     {Image(1, 0), "outside 1 to 4096"},
                                     {cut, "fewer blocks"},
                                     {Bytes(511, 0), "no whole first block"}};
    for (const Case& c : cases) {
        EXPECT_FALSE(loaders::ParseVfdFontFile(c.image, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

TEST(VfdLoader, SendsEveryBlockWithProgressThenResets) {
    std::string error;
    const auto file = loaders::ParseVfdFontFile(Image(7, 7), error);
    Rig rig;
    loaders::VfdLoader loader(rig.display, rig.log, rig.clock, &*file, 0x2B, kOptions);
    loader.InitializeClient();
    // Display A's online message comes first and must be passed over; only B's lets the download
    // start.
    rig.display.queue.push_back({0, 0x420D, 0x01112A02, 0});  // display A: not this run's
    rig.display.queue.push_back(kOnlineB);
    ASSERT_TRUE(rig.Go(loader));
    EXPECT_FALSE(loader.Failed());
    // Write Mode and erase, then the seven blocks, then the reset.
    ASSERT_EQ(rig.display.writes.size(), 2u + 7 + 1);
    EXPECT_EQ(rig.display.writes[0], (Bytes{0xA1, 0x02}));
    EXPECT_EQ(rig.display.writes[1], (Bytes{0xA9, 0x00}));
    for (size_t k = 0; k < 7; ++k) {
        const Bytes& w = rig.display.writes[2 + k];
        // Each block goes as one 515-byte write with 0xA8 first and the block index, 0 to 6, at
        // offset 2.
        ASSERT_EQ(w.size(), 515u);
        EXPECT_EQ(w[0], 0xA8);
        EXPECT_EQ(w[2], k);
    }
    EXPECT_EQ(rig.display.writes.back(), (Bytes{0x00, 0x40}));
    // With seven blocks only two progress lines appear, at 85 and 100 percent.
    EXPECT_EQ(rig.transcript,
              "Sending Write Mode command\nErasing Font ROM Area\n"
              "Please wait... still downloading fonts ..  85 percent complete\n"
              "Please wait... still downloading fonts ..  100 percent complete\n"
              "Sending Reset command to mark end of download\nDevice will be re-enumerated ..\n"
              "Font download complete without error\n");
}

TEST(VfdLoader, EraseOnlyHardwareErrorAndAResetThatFailsQuietly) {
    Rig erase;
    // No font file, so the loader only erases: Write Mode, erase and reset, with no block.
    loaders::VfdLoader eraser(erase.display, erase.log, erase.clock, nullptr, 0x2B, kOptions);
    eraser.InitializeClient();
    erase.display.queue.push_back(kOnlineB);
    // Set before any tick, so the reset write returns -1.
    erase.display.failReset = true;
    ASSERT_TRUE(erase.Go(eraser));
    EXPECT_FALSE(eraser.Failed()) << "a write failure during the reset is no failure";
    EXPECT_EQ(erase.display.writes, (std::vector<Bytes>{{0xA1, 0x02}, {0xA9, 0x00}, {0x00, 0x40}}));

    std::string error;
    const auto file = loaders::ParseVfdFontFile(Image(1, 1), error);
    Rig broken;
    // Every status the loader reads now carries the hardware-error bit.
    broken.display.hardwareError = true;
    loaders::VfdLoader loader(broken.display, broken.log, broken.clock, &*file, 0x2B, kOptions);
    loader.InitializeClient();
    broken.display.queue.push_back(kOnlineB);
    ASSERT_TRUE(broken.Go(loader));
    EXPECT_TRUE(loader.Failed());
    EXPECT_EQ(loader.State(), loaders::VfdLoader::kFinalState);
    EXPECT_NE(broken.transcript.find("Character/Graphic Display notified an internal H/W error.\n"),
              std::string::npos);
    EXPECT_EQ(loader.WhyNotLoaded(), "the display reported an internal hardware error");
}

// A display that goes offline in the middle of the download (before its reset) has the online limit to
// come back. Back in time, it is opened anew and the download starts over; away for longer, the run
// ends as lost and failed, saying so in the log and on standard error.
TEST(VfdLoader, ADisplayLostMidDownloadIsAwaitedForTheOnlineLimitOnly) {
    std::string error;
    const auto file = loaders::ParseVfdFontFile(Image(7, 7), error);
    ASSERT_TRUE(file) << error;
    const Bytes writeMode{0xA1, 0x02};
    // Runs to the third block, whose status never comes: the display drops off instead.
    auto loseAtTheThirdBlock = [&](Rig& rig, loaders::VfdLoader& loader) {
        loader.InitializeClient();
        rig.display.queue.push_back(kOnlineB);
        // Stops after the fifth write: Write Mode, erase and blocks 0, 1 and 2.
        for (int i = 0; i < 100 && rig.display.writes.size() < 5; ++i) {
            rig.clock.advance(50);
            ASSERT_FALSE(loader.Tick());
        }
        // Drops the status the third block queued, so it never arrives, and puts an offline
        // message (0x420C) for display B in its place.
        rig.display.queue.clear();
        rig.display.queue.push_back({0, 0x420C, kOnlineB.mp1, 0});
        rig.clock.advance(50);
        ASSERT_FALSE(loader.Tick());
    };

    Rig back;
    loaders::VfdLoader returning(back.display, back.log, back.clock, &*file, 0x2B, kOptions);
    loseAtTheThirdBlock(back, returning);
    // 29 s into the 30 s limit the loader still waits and writes nothing.
    back.clock.advance(29'000);
    ASSERT_FALSE(returning.Tick());
    EXPECT_EQ(back.display.writes.size(), 5u) << "nothing goes while the display is away";
    back.display.queue.push_back(kOnlineB);
    ASSERT_TRUE(back.Go(returning)) << back.transcript;
    EXPECT_FALSE(returning.Failed()) << back.transcript;
    EXPECT_FALSE(returning.DeviceLost());
    // Write Mode appears twice: in the first try and again after the display returns.
    EXPECT_EQ(std::count(back.display.writes.begin(), back.display.writes.end(), writeMode), 2)
        << "the download starts over";
    // Five writes before the loss, then a whole second run of Write Mode, erase, seven blocks and
    // reset.
    EXPECT_EQ(back.display.writes.size(), 5u + 2 + 7 + 1);
    EXPECT_NE(back.transcript.find("VFD display offline - waiting 30 s for it to come back\n"
                                   "VFD display back online - restarting download\n"
                                   "Sending Write Mode command\n"),
              std::string::npos)
        << back.transcript;

    Rig gone;
    loaders::VfdLoader waiting(gone.display, gone.log, gone.clock, &*file, 0x2B, kOptions);
    loseAtTheThirdBlock(gone, waiting);
    // After 30,000 ms the limit is reached but not passed, so this tick still waits; one more
    // millisecond ends the run.
    gone.clock.advance(30'000);
    ASSERT_FALSE(waiting.Tick());
    gone.clock.advance(1);
    // Captures standard error only around the tick that gives up, where the single message must
    // appear.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(waiting.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVFNVFD: the VFD display went offline during the download and was not back within 30 s\n");
    EXPECT_TRUE(waiting.DeviceLost());
    EXPECT_TRUE(waiting.Failed());
    EXPECT_NE(gone.transcript.find("VFD display not back online within 30 s - terminating download\n"),
              std::string::npos)
        << gone.transcript;
}

}  // namespace vfd_test
