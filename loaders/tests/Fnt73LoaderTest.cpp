// KIVFNT73's run on a scripted printer: the whole download with its log, a bad file, printer errors
// recovered and given up, and a printer that never comes online (on the manual clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "loaders/kivfnt73/Fnt73Loader.h"
#include "platform/testsupport/ManualClock.h"

namespace fnt73_test {

using Bytes = std::vector<uint8_t>;

// Appends one tag-length-value record: the tag and the payload length each as two little-endian
// bytes, then the payload, so tag 0xEF with {12, 0} gives EF 00 02 00 0C 00. Only the low 16 bits
// of a size are kept.
void Record(Bytes& file, uint16_t tag, const Bytes& payload) {
    file.insert(file.end(),
                {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                 static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)});
    file.insert(file.end(), payload.begin(), payload.end());
}

// Payload of a single-byte thermal character: its code at offset 3 and a three-byte pattern made
// of the code itself at offsets 8 to 10, which the download test then looks for inside the
// character blocks.
Bytes SbcsThermal(uint8_t code) {
    Bytes p(8 + 3, 0);
    p[3] = code;
    p[4] = 1;
    p[5] = 3;
    p[8] = p[9] = p[10] = code;
    return p;
}

// Smallest font the whole run needs: width 12 and height 24, the code page bytes 0x52 0x03 that
// the log shows as 850 (0x0352), and characters 0x41, 0x42 and 0x44. The gap at 0x43 splits them
// into two blocks, and the 0xFE record with no payload ends the file.
Bytes SmallFont() {
    Bytes file;
    Record(file, 0xEF, {12, 0});
    Record(file, 0xF0, {24, 0});
    Record(file, 0xEC, {0x52, 0x03});
    for (uint8_t code : {0x41, 0x42, 0x44}) Record(file, 0xF6, SbcsThermal(code));
    Record(file, 0xFE, {});
    return file;
}

// Plays the 7352 behind the server: answers every status request with a RAS status, and a printer
// error for the writes it is told to fail.
class ScriptedPrinter : public loaders::LoaderApi {
  public:
    int Initialize(const char*, PosArg*, int) override { return 0; }
    int Open(const char*, const char*, PosArg*, int) override { return 5; }
    // Only the request numbers are kept, so tests can check which request came last, such as 4908
    // at the end of a run.
    int IOCtl(int, int request, PosArg*, int) override {
        requests.push_back(request);
        return 0;
    }
    // Hands out one queued message per call by copying its raw 16 bytes. It returns 0 when nothing
    // is waiting or the caller's buffer is shorter than one message.
    int Read(int, void* buffer, int length) override {
        if (queue.empty() || length < 16) return 0;
        std::memcpy(buffer, &queue.front(), 16);
        queue.pop_front();
        return 16;
    }
    // Every write is recorded and reported as fully taken. A failure reaches the loader only as a
    // queued 0x4205 message naming the handle, while each status request FE 1B 53 7B that is not
    // failed is answered with 0x4214.
    int Write(int handle, const void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        writes.emplace_back(p, p + length);
        if (failWrites > 0) {
            --failWrites;
            queue.push_back({0, 0x4205, static_cast<uint32_t>(handle), 0});
            return length;
        }
        if (writes.back() == Bytes{0xFE, 0x1B, 0x53, 0x7B})
            queue.push_back({0, 0x4214, static_cast<uint32_t>(handle), 0});
        return length;
    }
    int Close(int) override { return 0; }
    int LastError() override { return 0; }

    std::deque<loaders::QueueMessage> queue;
    std::vector<Bytes> writes;
    std::vector<int> requests;
    // Counts down once per write. Each write made while it is above zero gets the error message
    // instead of a status answer.
    int failWrites = 0;
};

// Both messages carry the same 0x01113503. The logs show it byte by byte as slot=0x1, port=0x11,
// device=0x35 and type=0x3.
constexpr loaders::QueueMessage kOnline{0, 0x420D, 0x01113503, 2};
constexpr loaders::QueueMessage kOffline{0, 0x420C, 0x01113503, 2};

// One scripted run: the manual clock, the printer, and the log whose sink appends every line to
// transcript.
struct Rig {
    plat::ManualClock clock;
    ScriptedPrinter printer;
    loaders::LoaderLog log;
    std::string transcript;
    loaders::TaggedFont font;

    // The result is dereferenced without a check, so every file a test passes here must parse.
    explicit Rig(const Bytes& file = SmallFont()) {
        log.SetSink([this](const std::string& line) { transcript += line; });
        std::string error;
        font = *loaders::ParseTaggedFont(file, loaders::FontTags::P7352, error);
    }
    // Each tick moves the clock 50 ms, so the default 200 ticks cover 10 s. Once the loader sits
    // in its final state with nothing queued, the offline it waits for after its reset is queued,
    // which is what lets the run end.
    bool Go(loaders::Fnt73Loader& loader, int ticks = 200) {
        for (int i = 0; i < ticks; ++i) {
            clock.advance(50);
            if (loader.Tick()) return true;
            if (loader.State() == loaders::Fnt73Loader::kFinalState && printer.queue.empty())
                printer.queue.push_back(kOffline);
        }
        return false;
    }
};

TEST(Fnt73Loader, DownloadsTheWholeFontAndEndsAtTheOfflineAfterTheReset) {
    Rig run;
    loaders::Fnt73Loader loader(run.printer, run.log, run.clock, run.font,
                                loaders::LoaderOptionsBase{17, 1, false, false, false});
    ASSERT_EQ(loader.InitializeClient(), 0);
    run.printer.queue.push_back(kOnline);
    ASSERT_TRUE(run.Go(loader));
    // 0x41-0x42 and 0x44 go in two blocks.
    const Bytes first{0xFE, 0x1B, 0x26, 0x01, 0x41, 0x42, 0x41, 0x41, 0x41, 0x42, 0x42, 0x42};
    const Bytes second{0xFE, 0x1B, 0x26, 0x01, 0x44, 0x44, 0x44, 0x44, 0x44};
    EXPECT_NE(std::find(run.printer.writes.begin(), run.printer.writes.end(), first),
              run.printer.writes.end());
    EXPECT_NE(std::find(run.printer.writes.begin(), run.printer.writes.end(), second),
              run.printer.writes.end());
    EXPECT_EQ(run.printer.requests.back(), 4908);
    const std::string expected =
        "POSM_SYS_DEVICE_ONLINE: slot=0x1, port=0x11, type=0x3, device=0x35\n"
        "Erasing Impact Sector\nErasing Thermal Sector\nErasing DBCS Sector\n"
        "SBCS Thermal:  Width=12, Height=24\nSBCS Impact:  Width=0, Height=0\nSBCS Spacing:  Space=0\n"
        "DBCS Spacing:  Space=0\nDBCS Impact Matrix:  Type=0\nSending SBCS Thermal characters\n"
        "Sending SBCS Impact characters\nDBCS Vector:  \nSending DBCS Thermal characters\n"
        "Sending DBCS Impact characters\n"
        "Code Page:  850\nSending Reset printer command to mark end of download\n"
        "Please wait... this could take several minutes\n";
    // Only the prefix is compared, because the line after it carries the time the run ended.
    EXPECT_EQ(run.transcript.substr(0, expected.size()), expected);
    // ctime's text ends in its own line end: an empty line follows the end's.
    EXPECT_TRUE(std::regex_search(run.transcript.substr(expected.size()),
                                  std::regex("^End:  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                             "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n")))
        << run.transcript;
}

// Two lowercase hex digits per byte, the form the debug log uses: {0xFE, 0x1B} gives "fe1b".
std::string Hex(const Bytes& bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// With -X every byte of every command is logged, one command a line: a character block of more than
// 255 bytes stands whole on its line, and the status request after it on its own.
TEST(Fnt73Loader, DebugLogsEveryByteOfEveryCommandOnItsOwnLine) {
    // 120 consecutive codes from 0x20 make a single block of 4 + 2 + 120 × 3 = 366 bytes, longer
    // than 255.
    Bytes file;
    for (int code = 0x20; code < 0x20 + 120; ++code)
        Record(file, 0xF6, SbcsThermal(static_cast<uint8_t>(code)));
    Rig run(file);
    loaders::Fnt73Loader loader(run.printer, run.log, run.clock, run.font,
                                loaders::LoaderOptionsBase{17, 1, false, true, false});
    run.log.SetDebug(true);
    loader.InitializeClient();
    run.printer.queue.push_back(kOnline);
    ASSERT_TRUE(run.Go(loader));
    const auto block = std::find_if(run.printer.writes.begin(), run.printer.writes.end(),
                                    [](const Bytes& w) { return w.size() > 4 && w[2] == 0x26; });
    ASSERT_NE(block, run.printer.writes.end());
    ASSERT_EQ(block->size(), 4u + 2 + 120 * 3);
    // The block's bytes fill one line and the status request fe1b537b follows on the next, so
    // neither is split or merged.
    EXPECT_NE(run.transcript.find("\n" + Hex(*block) + "\nfe1b537b\n"), std::string::npos) << run.transcript;

    // Any line, however long, goes to the log whole.
    std::string line;
    // A separate log with debug off, to show that an ordinary line of 3000+ characters is passed
    // whole.
    loaders::LoaderLog log;
    log.SetSink([&](const std::string& text) { line += text; });
    log.aprintf("%s|%d\n", std::string(3000, 'x').c_str(), 7);
    EXPECT_EQ(line, std::string(3000, 'x') + "|7\n");
}

TEST(Fnt73Loader, ABadFileIsRefusedWhole) {
    Bytes file = SmallFont();
    // The end record takes the last 4 bytes, so cutting 6 removes it and 2 bytes of the last
    // character record.
    file.resize(file.size() - 6);  // the last character record cut short
    std::string error;
    EXPECT_FALSE(loaders::ParseTaggedFont(file, loaders::FontTags::P7352, error));
    EXPECT_NE(error.find("truncated"), std::string::npos);
    // A character record of 113 bytes is refused as well. Only the refusal is checked here, not
    // the error text.
    Bytes long_record;
    Record(long_record, 0xF6, Bytes(113, 0));
    EXPECT_FALSE(loaders::ParseTaggedFont(long_record, loaders::FontTags::P7352, error));
}

// A single-byte impact pattern is twice the impact width long when the width is given: a font with
// width 9 and 24-byte patterns sends 18 bytes of each.
TEST(Fnt73Loader, TheImpactWidthSetsTheSingleByteImpactPatternLength) {
    // Impact character payload of 104 bytes: the code at offset 3, and 24 pattern bytes from
    // offset 80, each being the code plus its index, so cut-off lengths are visible.
    auto impactCharacter = [](uint8_t code) {
        Bytes p(80 + 24, 0);
        p[3] = code;
        p[6] = 1;
        p[7] = 24;
        for (size_t i = 0; i < 24; ++i) p[80 + i] = static_cast<uint8_t>(code + i);
        return p;
    };
    Bytes file;
    Record(file, 0xF1, {9, 0});
    Record(file, 0xF2, {9, 0});
    Record(file, 0xF6, impactCharacter(0x41));
    Record(file, 0xF6, impactCharacter(0x42));
    std::string error;
    const auto font = loaders::ParseTaggedFont(file, loaders::FontTags::P7352, error);
    ASSERT_TRUE(font) << error;
    const uint8_t header[] = {0xFE, 0x1B, 0x26, 0x05};
    const auto blocks = loaders::SbcsBlocks(font->sbcsImpact, header, 1000);
    ASSERT_EQ(blocks.size(), 1u);
    // Header, first and last code, then 2 × 9 = 18 pattern bytes per character: 4 + 2 + 2 × 18 =
    // 42.
    Bytes expected{0xFE, 0x1B, 0x26, 0x05, 0x41, 0x42};
    for (const uint8_t code : {0x41, 0x42})
        for (size_t i = 0; i < 18; ++i) expected.push_back(static_cast<uint8_t>(code + i));
    EXPECT_EQ(blocks[0].bytes, expected);
    EXPECT_EQ(blocks[0].bytes.size(), 42u);

    // Without a width the record's own length holds; a width whose patterns could not fit is refused.
    Bytes plain;
    Record(plain, 0xF6, impactCharacter(0x41));
    ASSERT_TRUE(loaders::ParseTaggedFont(plain, loaders::FontTags::P7352, error));
    // With no width record, the entry length the parser reports comes from the record itself, not
    // from a width.
    EXPECT_EQ(loaders::ParseTaggedFont(plain, loaders::FontTags::P7352, error)->sbcsImpact.entryLength, 25u);
    Bytes wide;
    // A width of 17 asks for 34 pattern bytes per character, more than the 24 the record holds.
    Record(wide, 0xF1, {17, 0});
    Record(wide, 0xF6, impactCharacter(0x41));
    EXPECT_FALSE(loaders::ParseTaggedFont(wide, loaders::FontTags::P7352, error));
    EXPECT_NE(error.find("impact width"), std::string::npos) << error;
}

// With -X the file's descriptive records are logged in the file's order, each as often as it comes,
// and only those the file has.
TEST(Fnt73Loader, TheDescriptiveRecordsAreLoggedInFileOrder) {
    // The tags are mixed and 0xED appears twice, to show file order and repeats. The character
    // record 0xF6 is not one of the logged records.
    Bytes file;
    Record(file, 0xF1, {9, 0});
    Record(file, 0xEB, {3, 0});
    Record(file, 0xED, {0x81, 0x9F});
    Record(file, 0xEA, {'0', '1', '/', '0', '2', 0});
    Record(file, 0xE0, {'n', 'o', 't', 'e'});
    Record(file, 0xED, {0xE0, 0xEF});
    Record(file, 0xF6, SbcsThermal(0x41));
    Record(file, 0xF7, {1, 0});
    std::string error;
    const auto font = loaders::ParseTaggedFont(file, loaders::FontTags::P7352, error);
    ASSERT_TRUE(font) << error;
    loaders::LoaderLog log;
    std::string transcript;
    log.SetSink([&](const std::string& line) { transcript += line; });
    loaders::LogFontRecords(log, *font);
    // Without debug nothing is written, even though the font has records to show.
    EXPECT_EQ(transcript, "") << "only with -X";
    log.SetDebug(true);
    loaders::LogFontRecords(log, *font);
    // The date's trailing zero byte does not reach the text, and each vector prints as two hex
    // bytes joined by a dot.
    EXPECT_EQ(transcript,
              "Impact Width:      9\n"
              "Version:    03\n"
              "Vector:     81.9f\n"
              "Date:       01/02\n"
              "Unknown:    note\n"
              "Vector:     e0.ef\n"
              "DBCS Matrix:    1\n");
}

TEST(Fnt73Loader, PrinterErrorsRepeatTheStepAndTheTenthGivesUp) {
    Rig run;
    loaders::Fnt73Loader loader(run.printer, run.log, run.clock, run.font,
                                loaders::LoaderOptionsBase{17, 1, false, false, false});
    loader.InitializeClient();
    run.printer.queue.push_back(kOnline);
    // Only the first write fails: the impact erase that follows the online. It must then be sent
    // again, so it appears twice.
    run.printer.failWrites = 1;
    ASSERT_TRUE(run.Go(loader));
    EXPECT_EQ(std::count(run.printer.writes.begin(), run.printer.writes.end(), Bytes{0xFF, 0x1B, 0x23, 0x03}),
              2);
    EXPECT_EQ(loader.WhyNotLoaded(), "") << "loaded";

    Rig failing;
    loaders::Fnt73Loader giving(failing.printer, failing.log, failing.clock, failing.font,
                                loaders::LoaderOptionsBase{17, 1, false, false, false});
    giving.InitializeClient();
    failing.printer.queue.push_back(kOnline);
    // Every write fails, so errors pile up until the tenth makes the loader give up. The reopen
    // lines are logged before that.
    failing.printer.failWrites = 1000;
    EXPECT_TRUE(failing.Go(giving));
    EXPECT_NE(failing.transcript.find("POSM_PRN_PRINTER_ERROR Reopening printer\n"), std::string::npos);
    // What standard error gets once the run is over.
    EXPECT_EQ(giving.WhyNotLoaded(), "the printer reported 10 errors - the download was given up");
    EXPECT_NE(failing.transcript.find("POSM_PRN_PRINTER_ERROR not expected - terminating download\n"),
              std::string::npos);
}

TEST(Fnt73Loader, APrinterNeverOnlineIsReportedAfterTheLimit) {
    Rig run;
    loaders::Fnt73Loader loader(run.printer, run.log, run.clock, run.font,
                                loaders::LoaderOptionsBase{17, 1, false, false, false});
    loader.InitializeClient();
    // 1200 ticks of 50 ms reach exactly 60 000 ms, and the printer is not yet reported.
    for (int i = 0; i < 1200; ++i) {
        run.clock.advance(50);
        ASSERT_FALSE(loader.Tick());
    }
    EXPECT_EQ(run.transcript.find("7352 printer not online\n"), std::string::npos);
    // Going past 60 s is what produces the report, and nothing has been written by then.
    run.clock.advance(100);
    loader.Tick();
    EXPECT_NE(run.transcript.find("7352 printer not online\n"), std::string::npos);
    EXPECT_TRUE(run.printer.writes.empty());
}

// A printer that goes offline in the middle of the download (before the reset that ends it) has the
// online limit to come back. Back in time, it is opened anew and the download starts over; away for
// longer, the run ends as lost, saying so in the log and on standard error.
TEST(Fnt73Loader, APrinterLostMidDownloadIsAwaitedForTheOnlineLimitOnly) {
    // The two erase commands differ only in their last byte.
    const Bytes eraseImpact{0xFF, 0x1B, 0x23, 0x03}, eraseThermal{0xFF, 0x1B, 0x23, 0x04};
    // Runs to the second erase, whose status never comes: the printer drops off instead.
    auto loseAfterTwoErases = [&](Rig& run, loaders::Fnt73Loader& loader) {
        loader.InitializeClient();
        run.printer.queue.push_back(kOnline);
        for (int i = 0;
             i < 100 && std::count(run.printer.writes.begin(), run.printer.writes.end(), eraseThermal) == 0;
             ++i) {
            run.clock.advance(50);
            ASSERT_FALSE(loader.Tick());
        }
        run.printer.queue.clear();
        run.printer.queue.push_back(kOffline);
        run.clock.advance(50);
        ASSERT_FALSE(loader.Tick());
    };

    Rig back;
    loaders::Fnt73Loader returning(back.printer, back.log, back.clock, back.font,
                                   loaders::LoaderOptionsBase{17, 1, false, false, false});
    loseAfterTwoErases(back, returning);
    const size_t written = back.printer.writes.size();
    // 59 s is still inside the limit, so the run waits without writing.
    back.clock.advance(59'000);
    ASSERT_FALSE(returning.Tick());
    EXPECT_EQ(back.printer.writes.size(), written) << "nothing goes while the printer is away";
    // Back in time, the loader opens the printer anew and repeats the download from the first
    // erase, so the impact erase is counted twice.
    back.printer.queue.push_back(kOnline);
    ASSERT_TRUE(back.Go(returning)) << back.transcript;
    EXPECT_FALSE(returning.Failed()) << back.transcript;
    EXPECT_FALSE(returning.DeviceLost());
    EXPECT_EQ(std::count(back.printer.writes.begin(), back.printer.writes.end(), eraseImpact), 2)
        << "the download starts over";
    EXPECT_EQ(back.printer.requests.back(), 4908);
    EXPECT_NE(back.transcript.find("Erasing Thermal Sector\n"
                                   "POSM_SYS_DEVICE_OFFLINE: slot=0x1, port=0x11, type=0x3, device=0x35\n"
                                   "7352 printer offline - waiting 60 s for it to come back\n"
                                   "POSM_SYS_DEVICE_ONLINE: slot=0x1, port=0x11, type=0x3, device=0x35\n"
                                   "7352 printer back online - restarting download\n"
                                   "Erasing Impact Sector\n"),
              std::string::npos)
        << back.transcript;

    Rig gone;
    loaders::Fnt73Loader waiting(gone.printer, gone.log, gone.clock, gone.font,
                                 loaders::LoaderOptionsBase{17, 1, false, false, false});
    loseAfterTwoErases(gone, waiting);
    // Exactly 60 s still waits; one more millisecond ends the run as lost.
    gone.clock.advance(60'000);
    ASSERT_FALSE(waiting.Tick());
    gone.clock.advance(1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(waiting.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVFNT73: the 7352 printer went offline during the download and was not back within 60 s\n");
    EXPECT_TRUE(waiting.DeviceLost());
    EXPECT_TRUE(waiting.Failed());
    EXPECT_NE(gone.transcript.find("7352 printer not back online within 60 s - terminating download\n"),
              std::string::npos)
        << gone.transcript;
}

}  // namespace fnt73_test
