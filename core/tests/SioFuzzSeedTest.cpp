// The SIO fuzz targets over their seed corpora, every seed also cut short, and over a few thousand
// inputs drawn from a fixed seed: window images with plausible status bits, messages and frames around
// the devices present, and record runs of frames, card messages, timer passes and sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "core/tests/SioFrameFuzz.h"
#include "core/tests/SioWindowFuzz.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads every file in the directory into a pair of its file name and its bytes; the order is
// whatever the directory iterator yields.
std::vector<std::pair<std::string, Bytes>> corpus(const char* directory) {
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(entry.path().filename().string(),
                           Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
    return seeds;
}

// Raw engine output only: the distributions of the standard library differ between implementations.
class Draw {
  public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    // Uses the raw mt19937 output, which the standard specifies exactly, so below(6) yields the
    // same values 0 to 5 on every library.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
    uint8_t byte() { return static_cast<uint8_t>(engine_()); }
    bool oneIn(uint32_t n) { return below(n) == 0; }
    template <typename T, size_t N>
    T pick(const T (&values)[N]) {
        return values[below(N)];
    }

  private:
    std::mt19937 engine_;
};

// Stores value little-endian: low byte first, then the high byte.
void put16(Bytes& image, size_t at, uint16_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

// One to six images around the manager's devices, a few bytes of some flipped at random.
Bytes windowInput(Draw& d) {
    struct Target {
        uint8_t port, address;
    };
    // The devices of the target first, then places where nobody answers.
    constexpr Target kTargets[] = {{0x11, 0x20}, {0x22, 0x35}, {0x11, 0x42}, {0x22, 0x54},
                                   {0x11, 0x4A}, {0x11, 0x21}, {0x33, 0x20}, {0x00, 0x00}};
    constexpr uint8_t kTypes[] = {0x13, 0x13, 0x20, 0x80, 0x11, 0x21, 0x55};
    constexpr uint16_t kLengths[] = {4, 5, 6, 12, 40, 1739, 1740, 3, 0, 0xFFFF};
    // Each input has one to six images of 2048 bytes each.
    const size_t images = 1 + d.below(6);
    Bytes input(images * 2048);
    for (size_t i = 0; i < images; ++i) {
        Bytes image(2048);
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 4 of byte 12 is set half the time; each other bit is set one time in five.
            if (d.oneIn(bit == 4 ? 2 : 5)) image[12] |= static_cast<uint8_t>(1 << bit);
        }
        image[13] = d.oneIn(5) ? d.byte() : static_cast<uint8_t>(d.below(8));
        for (int bit = 0; bit < 4; ++bit) {
            if (d.oneIn(12)) image[14] |= static_cast<uint8_t>(1 << bit);
        }
        // The length is 0xFFFF one time in eight and otherwise 0 to 33.
        const uint16_t messageLength = d.oneIn(8) ? 0xFFFF : static_cast<uint16_t>(d.below(34));
        put16(image, 271, messageLength);
        // Fills 273 to 302 with four-byte entries. Each step moves n + 1 bytes, mostly 4, but n
        // from 0 to 7 can make entries overlap or leave gaps. The loop ends when fewer than four
        // bytes are left before 303.
        for (size_t at = 273; at + 4 <= 303;) {
            const uint8_t n = static_cast<uint8_t>(d.oneIn(6) ? d.below(8) : 3);
            const Target target = d.pick(kTargets);
            image[at] = n;
            image[at + 1] = d.pick(kTypes);
            image[at + 2] = target.port;
            image[at + 3] = target.address;
            at += n + 1u;
        }
        // One time in four the length comes from kLengths, including 0 and 0xFFFF; otherwise it is
        // 4 to 27.
        const uint16_t length = d.oneIn(4) ? d.pick(kLengths) : static_cast<uint16_t>(4 + d.below(24));
        const Target target = d.pick(kTargets);
        put16(image, 303, length);
        image[305] = target.port;
        image[306] = target.address;
        // The data never goes past byte 2045, so a length of 0xFFFF still fills only up to there.
        for (size_t at = 307; at < std::min<size_t>(307 + length, 2046); ++at) image[at] = d.byte();
        if (i == 0) {
            // Mostly a polling manager: frames reach the devices only there.
            image[2046] = d.byte();
            // Half the time the low two bits of byte 2046 are forced to 01.
            if (d.oneIn(2)) image[2046] = static_cast<uint8_t>((image[2046] & ~3) | 1);
        }
        for (uint32_t flips = d.oneIn(4) ? d.below(8) : 0; flips > 0; --flips)
            image[d.below(2048)] = d.byte();
        std::copy(image.begin(), image.end(), input.begin() + static_cast<long>(i * 2048));
    }
    // One input in six is cut to a random length from 1 byte up to its full size.
    if (d.oneIn(6)) input.resize(d.below(static_cast<uint32_t>(input.size())) + 1);
    return input;
}

// Up to 60 records, the frames leaning to controls the link knows.
Bytes frameInput(Draw& d) {
    // 0x63 appears twice so it is drawn more often.
    constexpr uint8_t kControls[] = {0x63, 0x63, 0x0F, 0x87, 0x01, 0x21, 0xE1, 0x03, 0x83, 0x13, 0x10};
    constexpr uint8_t kSteps[] = {0, 1, 2, 12, 20, 40, 63};
    Bytes input;
    for (uint32_t records = 1 + d.below(60); records > 0; --records) {
        switch (d.below(4)) {
            case 0: {  // a frame
                const uint8_t dataLength = static_cast<uint8_t>(d.oneIn(4) ? d.below(62) : d.below(4));
                const uint8_t control =
                    d.oneIn(2) ? static_cast<uint8_t>(d.below(8) << 5 | d.below(8) << 1) : d.pick(kControls);
                // The argument counts the control byte too: a dataLength of 2 gives header 0x0C,
                // with three bytes after it. At most 62 << 2 = 248, which still fits in a byte.
                input.push_back(static_cast<uint8_t>((dataLength + 1) << 2));
                input.push_back(control);
                for (uint8_t i = 0; i < dataLength; ++i)
                    input.push_back(i == 0 && d.oneIn(6) ? uint8_t{0xC1} : d.byte());
                break;
            }
            case 1:  // a lost poll mostly
                // Header 0x05 is operation 1 with argument 1, so exactly one byte follows, mostly
                // 19.
                input.push_back(static_cast<uint8_t>(1 << 2 | 1));
                input.push_back(d.oneIn(4) ? d.byte() : uint8_t{19});
                break;
            case 2:
                // Each step fits in the six argument bits, 63 at most.
                input.push_back(static_cast<uint8_t>(d.pick(kSteps) << 2 | 2));
                break;
            default:
                if (d.oneIn(5)) {
                    // Header 0x83 is operation 3 with bit 5 of the argument set: it toggles the
                    // adapter's queue.
                    input.push_back(static_cast<uint8_t>(0x20 << 2 | 3));
                } else {
                    const uint8_t length = static_cast<uint8_t>(d.below(6));
                    // A send of 0 to 5 bytes, with the length in the low argument bits.
                    input.push_back(static_cast<uint8_t>(length << 2 | 3));
                    for (uint8_t i = 0; i < length; ++i) input.push_back(d.byte());
                }
                break;
        }
    }
    for (uint32_t flips = d.oneIn(5) ? d.below(4) : 0; flips > 0; --flips)
        input[d.below(static_cast<uint32_t>(input.size()))] = d.byte();
    return input;
}

TEST(SioWindowFuzz, SeedCorpusAndDrawnImagesKeepTheInvariants) {
    const auto seeds = corpus(VESK_SIO_WINDOW_CORPUS);
    // Each corpus must hold at least three seeds.
    EXPECT_GE(seeds.size(), 3u);
    for (const auto& [name, bytes] : seeds) {
        EXPECT_EQ(FuzzSioWindow(bytes.data(), bytes.size()), kSioWindowClean) << name;
        // The half-length run checks that a seed cut in the middle of a record still keeps the
        // invariants.
        EXPECT_EQ(FuzzSioWindow(bytes.data(), bytes.size() / 2), kSioWindowClean) << name << " cut";
    }
    // The fixed seed makes the drawn inputs the same on every run. ASSERT stops at the first
    // fault, and the message gives the index of the input that caused it.
    Draw draw(0x510F);
    for (int i = 0; i < 800; ++i) {
        const Bytes input = windowInput(draw);
        ASSERT_EQ(FuzzSioWindow(input.data(), input.size()), kSioWindowClean) << "drawn input " << i;
    }
}

TEST(SioFrameFuzz, SeedCorpusAndDrawnRecordsKeepTheInvariants) {
    const auto seeds = corpus(VESK_SIO_FRAME_CORPUS);
    EXPECT_GE(seeds.size(), 3u);
    for (const auto& [name, bytes] : seeds) {
        EXPECT_EQ(FuzzSioFrame(bytes.data(), bytes.size()), kSioFrameClean) << name;
        EXPECT_EQ(FuzzSioFrame(bytes.data(), bytes.size() / 2), kSioFrameClean) << name << " cut";
    }
    Draw draw(0xF4A3);
    for (int i = 0; i < 1200; ++i) {
        const Bytes input = frameInput(draw);
        ASSERT_EQ(FuzzSioFrame(input.data(), input.size()), kSioFrameClean) << "drawn input " << i;
    }
}

}  // namespace
