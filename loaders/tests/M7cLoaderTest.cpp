// KIVM7CLD on a scripted Model 7C: the MCT read, the FEPROM erase, keyword lines that differ from the
// printer and those that do not, blocks of the size the file's lines give, one command outstanding at
// a time, the CRC report, the verify print, a printer error, and a printer never online.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "loaders/kivm7cld/M7cFontFile.h"
#include "loaders/kivm7cld/M7cLoader.h"
#include "platform/testsupport/ManualClock.h"

namespace m7c_test {

using Bytes = std::vector<uint8_t>;

// The Model 7C behind the server: each command answered with its RAS status (kind << 24 | item << 16
// in param1), print data ending with ESC G with a chase complete.
class Model7C : public loaders::LoaderApi {
  public:
    Model7C() {
        for (int n = 21; n <= 41; ++n) mct[n] = static_cast<uint16_t>(n);
        mct[36] = 850;
        mct[38] = 0x0000;
        mct[39] = 10 << 8 | 9;
        mct[41] = 3;
    }
    int Initialize(const char*, PosArg*, int) override { return 0; }
    int Open(const char*, const char*, PosArg*, int) override { return openResult; }
    int IOCtl(int, int request, PosArg*, int) override {
        requests.push_back(request);
        return request == 301 ? acquireResult : 0;
    }
    int Read(int, void* buffer, int) override {
        if (queue.empty()) return 0;
        std::memcpy(buffer, &queue.front(), 16);
        queue.pop_front();
        return 16;
    }
    int Write(int, const void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        const Bytes c(p, p + length);
        writes.push_back(c);
        if (outstanding) ++overlapped;
        outstanding = true;
        auto ras = [&](uint8_t kind, uint8_t item, uint32_t value) {
            queue.push_back({0, 0x4214,
                             static_cast<uint32_t>(kind) << 24 | static_cast<uint32_t>(item) << 16 | 7u,
                             value});
        };
        if (failWrites > 0 && --failWrites == 0) {
            queue.push_back({0, 0x4205, 7, 0x1234});
        } else if (c[0] == 0x0B) {
            ras(11, c[1], mct[c[1]]);
        } else if (c[0] == 0x0A) {
            mct[c[1]] = static_cast<uint16_t>(c[3] << 8 | c[4]);
            ras(10, c[1], 0);
        } else if (c == Bytes{0x01, 0x18}) {
            ras(1, 24, 0);
        } else if (c == Bytes{0x01, 0x19}) {
            ras(1, 25, 0xBEEF1234);
        } else if (c[0] == 0x09) {
            blocks.push_back(c[3]);
            ras(9, 0, c[3]);
        } else if (c.size() >= 2 && c[c.size() - 2] == 0x1B && c.back() == 0x47) {
            queue.push_back({0, 0x4204, 7, 0});
        }
        return length;
    }
    int Close(int) override { return 0; }
    int LastError() override { return lastError; }

    int openResult = 7;
    int acquireResult = 0;
    int lastError = 0;
    std::map<int, uint16_t> mct;
    std::deque<loaders::QueueMessage> queue;
    std::vector<Bytes> writes;
    std::vector<int> blocks;  // characters per block
    std::vector<int> requests;
    bool outstanding = false;
    int overlapped = 0;
    int failWrites = 0;
};

constexpr loaders::QueueMessage kOnline{0, 0x420D, 0x01113403, 3};

struct Rig {
    plat::ManualClock clock;
    Model7C printer;
    loaders::LoaderLog log;
    std::string transcript;
    loaders::M7cFontFile font;

    explicit Rig(const std::string& text) {
        log.SetSink([this](const std::string& line) { transcript += line; });
        std::string error;
        font = *loaders::ParseM7cFontFile(text, error);
    }
    bool Go(loaders::M7cLoader& loader, int ticks = 500) {
        for (int i = 0; i < ticks; ++i) {
            clock.advance(200);
            printer.outstanding = false;  // each tick reads one answer
            if (loader.Tick()) return true;
        }
        return false;
    }
    std::vector<Bytes> Sets() const {
        std::vector<Bytes> sets;
        for (const Bytes& w : printer.writes)
            if (w[0] == 0x0A) sets.push_back(w);
        return sets;
    }
};

std::string CharacterLine(int code, size_t bytes) {
    char head[8];
    std::snprintf(head, sizeof head, "00%02X", code);
    return head + std::string((bytes - 2) * 2, 'A') + "\n";
}

TEST(M7cFontFile, KeywordsCharactersAndRefusals) {
    std::string error;
    const auto file = loaders::ParseM7cFontFile(
        "* comment\n\nheight 12\nwidth\ncodepage 932\n" + CharacterLine(0x41, 20), error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->items.size(), 4u);
    EXPECT_EQ(file->items[0].value, 9) << "a height other than 9 or 16 counts as 9";
    EXPECT_EQ(file->items[1].value, 9) << "width without a number";
    EXPECT_EQ(file->items[2].value, 932);
    EXPECT_EQ(file->characters, 1);
    for (const char* bad : {"0041AAB\n", "00zz11\n", "codepage 70000\n", "0041\n"})
        EXPECT_FALSE(loaders::ParseM7cFontFile(bad, error)) << bad;
    EXPECT_FALSE(loaders::ParseM7cFontFile(std::string(200, 'A') + "\n", error));
}

TEST(M7cLoader, ReadsTheMctErasesSetsWhatDiffersAndReportsTheCrcs) {
    std::string text = "width 12\nheight 9\nspace 3\n";
    for (int c = 0x41; c < 0x47; ++c) text += CharacterLine(c, 50);
    text += "mode 1\n";
    text += CharacterLine(0x47, 50);
    Rig rig(text);
    loaders::M7cLoader loader(rig.printer, rig.log, rig.clock, rig.font, {17, 1, false, false, false}, false);
    ASSERT_EQ(loader.InitializeClient(), 0);
    rig.printer.queue.push_back(kOnline);
    ASSERT_TRUE(rig.Go(loader));
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(rig.printer.overlapped, 0) << "one command outstanding at a time";
    // MCT 21..41 read in order, then the erase.
    for (int n = 21; n <= 41; ++n)
        EXPECT_EQ(rig.printer.writes[n - 21], (Bytes{0x0B, static_cast<uint8_t>(n), 0}));
    EXPECT_EQ(rig.printer.writes[21], (Bytes{0x01, 0x18}));
    // width and height differ (each set with the other as now kept), space does not; mode goes
    // double-byte.
    EXPECT_EQ(rig.Sets(),
              (std::vector<Bytes>{{0x0A, 39, 0, 10, 12}, {0x0A, 39, 0, 9, 12}, {0x0A, 38, 0, 0x00, 0xC0}}));
    // 50-byte lines: four to a block; the mode line sends the two before it first.
    EXPECT_EQ(rig.printer.blocks, (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(rig.printer.writes.back(), (Bytes{0x01, 0x19}));
    EXPECT_NE(rig.transcript.find("Downloaded Font CRC values:\n  Font 1:  0xbeef\n  Font 2:  0x1234\n"),
              std::string::npos)
        << rig.transcript;
    EXPECT_NE(rig.transcript.find("7 of 7 downloaded successfully (%100.00 complete)\n"), std::string::npos);
    EXPECT_NE(rig.transcript.find("WriteToPrinter: 0B.15.00\nLength = 3\n"), std::string::npos);
    // MCT 23, 32 and 35 have no line of their own: the next text (the trace of the next query) runs on
    // in theirs.
    for (const char* run : {"\nMCT #23 is set to 0x0017WriteToPrinter: 0B.18.00\nLength = 3\n",
                            "\nMCT #32 is set to 0x0020WriteToPrinter: 0B.21.00\nLength = 3\n",
                            "\nMCT #35 is set to 0x0023WriteToPrinter: 0B.24.00\nLength = 3\n",
                            "\nMCT #24 is set to 0x0018Left to Right Print Offset = 24\n"})
        EXPECT_NE(rig.transcript.find(run), std::string::npos) << run << "\n--- log:\n" << rig.transcript;
}

TEST(M7cLoader, AFileOfOnlyEqualKeywordsErasesAndAsksForTheCrcs) {
    Rig rig("width 9\nheight 10\nspace 3\ncodepage 850\nmode 0\n");
    rig.printer.mct[39] = 10 << 8 | 9;
    rig.font.items[1].value = 10;  // as if the printer's height were allowed
    loaders::M7cLoader loader(rig.printer, rig.log, rig.clock, rig.font, {17, 1, true, false, false}, false);
    loader.InitializeClient();
    rig.printer.queue.push_back(kOnline);
    ASSERT_TRUE(rig.Go(loader));
    EXPECT_TRUE(rig.Sets().empty());
    EXPECT_TRUE(rig.printer.blocks.empty());
    EXPECT_EQ(rig.printer.writes.back(), (Bytes{0x01, 0x19}));
    // Quiet: only the command traces.
    std::string lines = rig.transcript;
    size_t at = 0;
    while ((at = lines.find("WriteToPrinter: ")) != std::string::npos) {
        const size_t end = lines.find("Length = ", at);
        lines.erase(at, lines.find('\n', end) + 1 - at);
    }
    EXPECT_EQ(lines, "");
}

TEST(M7cLoader, VerifyPrintsEveryCharacterBatchByBatch) {
    std::string text;
    for (int c = 0; c < 300; ++c) text += CharacterLine(c & 0xFF, 4);
    Rig rig(text);
    rig.printer.mct[39] = 10 << 8 | 1;  // a font one column wide: two bytes a character
    loaders::M7cLoader loader(rig.printer, rig.log, rig.clock, rig.font, {17, 1, true, false, false}, true);
    loader.InitializeClient();
    rig.printer.queue.push_back(kOnline);
    ASSERT_TRUE(rig.Go(loader, 2000));
    EXPECT_EQ(std::count(rig.printer.requests.begin(), rig.printer.requests.end(), 305), 2)
        << "download, then normal";
    std::vector<Bytes> prints;
    for (const Bytes& w : rig.printer.writes)
        if (w.size() >= 2 && w[w.size() - 2] == 0x1B && w.back() == 0x47) prints.push_back(w);
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].size(), 250u + 2);
    EXPECT_EQ(prints[1].size(), 50u + 2);
}

// The verify print's data block: its title line, the status window's hex rows ("0000: ", "- " before
// the ninth byte, the last row filled with "-- "), and two line ends.
TEST(M7cLoader, TheVerifyPrintDumpsEachBatchAsADataBlock) {
    std::string text = "width 1\nheight 10\nspace 3\ncodepage 850\nmode 0\n";
    for (int c = 0x41; c < 0x53; ++c) text += CharacterLine(c, 4);
    text += "0141AABB\n";  // a double-byte code: both bytes printed
    Rig rig(text);
    rig.font.items[1].value = 10;
    loaders::M7cLoader loader(rig.printer, rig.log, rig.clock, rig.font, {17, 1, false, false, false}, true);
    loader.InitializeClient();
    rig.printer.queue.push_back(kOnline);
    ASSERT_TRUE(rig.Go(loader));
    std::string dump = rig.transcript.substr(rig.transcript.find("*  Printing characters"));
    const size_t address = dump.find("Address: ");
    ASSERT_NE(address, std::string::npos) << dump;
    dump.replace(address + 9, dump.find("  Size", address) - address - 9, "ADDRESS");
    EXPECT_EQ(dump,
              "*  Printing characters                   *\n"
              "******************************************\n"
              "\nDATA BLOCK: \"Write Data\"  Address: ADDRESS  Size: 20\n\n"
              "0000: 41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50  | ABCDEFGHIJKLMNOP\n"
              "0010: 51 52 01 41 -- -- -- -- - -- -- -- -- -- -- -- --  | QR.A            \n"
              "\n\n"
              "WriteToPrinter: 41.42.43.44.45.46.47.48.49.4A.4B.4C.4D.4E.4F.50.51.52.01.41.1B.47\n"
              "Length = 22\n"
              "POSQ Message from Handle  7: POSM_PRN_CHASE_COMPLETE\n"
              "     mp1 = 0x00000007 (7)\n"
              "     mp2 = 0x00000000 (0)\n");
}

// The online handler's open and acquire each say what failed with the client's error, then the
// handler says the run ends.
TEST(M7cLoader, AFailedOpenOrAcquireIsSaidTwice) {
    struct Case {
        int open, acquire;
        const char* lines;
        const char* why;  // for standard error
    };
    const std::vector<Case> cases = {
        {-1, 0,
         "Error opening PosPrinter: errno = POSERR_SYS_DEVICE_OFFLINE\n"
         "Error opening printer, rc=0xffffffff\n",
         "PosPrinter \"model7c\" could not be opened: errno = POSERR_SYS_DEVICE_OFFLINE"},
        {7, 315,
         "Error acquiring PosPrinter: errno = POSERR_SYS_DEVICE_OFFLINE\n"
         "Error opening printer, rc=0xffffffff\n",
         "PosPrinter \"model7c\" could not be acquired: errno = POSERR_SYS_DEVICE_OFFLINE"},
    };
    for (const Case& c : cases) {
        Rig rig(CharacterLine(0x41, 10));
        rig.printer.openResult = c.open;
        rig.printer.acquireResult = c.acquire;
        rig.printer.lastError = 317;
        loaders::M7cLoader loader(rig.printer, rig.log, rig.clock, rig.font, {17, 1, false, false, false},
                                  false);
        loader.InitializeClient();
        rig.printer.queue.push_back(kOnline);
        ASSERT_TRUE(rig.Go(loader));
        EXPECT_TRUE(loader.Failed());
        EXPECT_EQ(rig.transcript,
                  std::string("POSM_SYS_DEVICE_ONLINE - SLOT_1, PORT_1, PRINTER: (PRINTER_3)\n") + c.lines);
        EXPECT_EQ(loader.WhyNotLoaded(), c.why);
        EXPECT_TRUE(rig.printer.writes.empty());
    }
}

TEST(M7cLoader, APrinterErrorEndsTheRunAndANeverOnlinePrinterTooAfterTheLimit) {
    Rig rig(CharacterLine(0x41, 10));
    rig.printer.failWrites = 5;
    loaders::M7cLoader loader(rig.printer, rig.log, rig.clock, rig.font, {17, 1, false, false, false}, false);
    loader.InitializeClient();
    rig.printer.queue.push_back(kOnline);
    ASSERT_TRUE(rig.Go(loader));
    EXPECT_TRUE(loader.Failed());
    EXPECT_NE(rig.transcript.find("Printer Error:  x00000007.x00001234"), std::string::npos);
    EXPECT_EQ(loader.WhyNotLoaded(), "the printer reported an error: x00000007.x00001234");

    Rig idle(CharacterLine(0x41, 10));
    loaders::M7cLoader waiting(idle.printer, idle.log, idle.clock, idle.font, {17, 1, false, false, false},
                               false);
    waiting.InitializeClient();
    idle.clock.advance(120'000);
    EXPECT_FALSE(waiting.Tick());
    idle.clock.advance(1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(waiting.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVM7CLD: the Model 7C printer did not come online within 120 s\n");
    EXPECT_EQ(idle.transcript, "Model 7C printer not online\n");
}

// A character's pattern is at least as long as the width and height in force for it take: a column of
// up to 8 dots a byte, so two bytes a column of 9 or 16. The file is refused whole when a line is
// shorter; a longer one goes as written. Characters before the file's own width and height are checked
// against the printer's, before its FEPROM is erased.
TEST(M7cFontFile, ACharacterCutShortIsRefused) {
    std::string error;
    for (const size_t pattern : {24, 25, 48})
        EXPECT_TRUE(
            loaders::ParseM7cFontFile("width 12\nheight 16\n" + CharacterLine(0x41, 2 + pattern), error))
            << pattern << ": " << error;
    EXPECT_FALSE(loaders::ParseM7cFontFile("width 12\nheight 16\n" + CharacterLine(0x41, 2 + 12), error));
    EXPECT_EQ(error, "a character of 12 pattern bytes where width 12 and height 16 take 24 on line 3");
    EXPECT_FALSE(loaders::ParseM7cFontFile(
        "width 9\nheight 9\n" + CharacterLine(0x41, 2 + 18) + "width 10\n" + CharacterLine(0x42, 2 + 18),
        error));
    EXPECT_EQ(error, "a character of 18 pattern bytes where width 10 and height 9 take 20 on line 5");
    // Before the file's width and height the printer's hold: not known yet.
    EXPECT_TRUE(loaders::ParseM7cFontFile(CharacterLine(0x41, 2 + 12) + "width 6\n", error)) << error;
}

TEST(M7cLoader, ACharacterThatDoesNotFitThePrintersFontIsRefusedBeforeTheErase) {
    const std::string text = CharacterLine(0x41, 2 + 12) + "height 16\n" + CharacterLine(0x42, 2 + 12);
    Rig refused(text);  // the printer's font 2: width 9, height 10
    loaders::M7cLoader loader(refused.printer, refused.log, refused.clock, refused.font,
                              {17, 1, false, false, false}, false);
    loader.InitializeClient();
    refused.printer.queue.push_back(kOnline);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(refused.Go(loader));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "KIVM7CLD: the font file does not fit the printer: a character of 12 pattern bytes where width 9 "
        "and height 10 take 18 on line 1\n");
    EXPECT_TRUE(loader.Failed());
    EXPECT_EQ(refused.printer.writes.back(), (Bytes{0x0B, 41, 0})) << "the MCT read, and nothing after";
    EXPECT_NE(refused.transcript.find("Font file does not fit the printer: a character of 12 pattern bytes "
                                      "where width 9 and height 10 take 18 on line 1\n"),
              std::string::npos)
        << refused.transcript;

    Rig fits(text);
    fits.printer.mct[39] = 9 << 8 | 6;
    loaders::M7cLoader fitting(fits.printer, fits.log, fits.clock, fits.font, {17, 1, false, false, false},
                               false);
    fitting.InitializeClient();
    fits.printer.queue.push_back(kOnline);
    ASSERT_TRUE(fits.Go(fitting));
    EXPECT_FALSE(fitting.Failed()) << fits.transcript;
    EXPECT_EQ(fits.printer.blocks, (std::vector<int>{1, 1}));
}

// Lines of 100 digits (50 bytes each) and no width line: longer than the printer's font 2 (width 9,
// height 10: 18 bytes) takes, they go as written, four to a block.
TEST(M7cLoader, CharacterLinesLongerThanThePrintersFontGoAsWritten) {
    std::string text;
    for (int c = 0x41; c < 0x47; ++c) text += CharacterLine(c, 50);
    Rig rig(text);
    loaders::M7cLoader loader(rig.printer, rig.log, rig.clock, rig.font, {17, 1, false, false, false}, false);
    loader.InitializeClient();
    rig.printer.queue.push_back(kOnline);
    ASSERT_TRUE(rig.Go(loader));
    EXPECT_FALSE(loader.Failed()) << rig.transcript;
    EXPECT_EQ(rig.printer.blocks, (std::vector<int>{4, 2}));
    EXPECT_EQ(rig.printer.writes.back(), (Bytes{0x01, 0x19}));
    EXPECT_NE(rig.transcript.find("6 of 6 downloaded successfully (%100.00 complete)\n"), std::string::npos)
        << rig.transcript;
    EXPECT_EQ(loader.WhyNotLoaded(), "");
}

constexpr loaders::QueueMessage kOffline{0, 0x420C, 0x01113403, 3};

// A printer that goes offline in the middle of the download has the online limit to come back. Back in
// time, it is opened anew and the download starts over from the MCT read; away for longer, the run ends
// as lost, saying so in the log and on standard error.
TEST(M7cLoader, APrinterLostMidDownloadIsAwaitedForTheOnlineLimitOnly) {
    std::string text = "width 1\nheight 9\n";
    for (int c = 0x41; c < 0x4B; ++c) text += CharacterLine(c, 4);
    const Bytes erase{0x01, 0x18}, firstQuery{0x0B, 21, 0};
    // Runs to the FEPROM erase, whose answer never comes: the printer drops off instead.
    auto loseAtTheErase = [&](Rig& rig, loaders::M7cLoader& loader) {
        loader.InitializeClient();
        rig.printer.queue.push_back(kOnline);
        for (int i = 0;
             i < 100 && std::count(rig.printer.writes.begin(), rig.printer.writes.end(), erase) == 0; ++i) {
            rig.clock.advance(200);
            ASSERT_FALSE(loader.Tick());
        }
        rig.printer.queue.clear();
        rig.printer.queue.push_back(kOffline);
        rig.clock.advance(200);
        ASSERT_FALSE(loader.Tick());
    };

    Rig back(text);
    loaders::M7cLoader returning(back.printer, back.log, back.clock, back.font, {17, 1, false, false, false},
                                 false);
    loseAtTheErase(back, returning);
    const size_t written = back.printer.writes.size();
    back.clock.advance(119'000);
    ASSERT_FALSE(returning.Tick());
    EXPECT_EQ(back.printer.writes.size(), written) << "nothing goes while the printer is away";
    back.printer.queue.push_back(kOnline);
    ASSERT_TRUE(back.Go(returning)) << back.transcript;
    EXPECT_FALSE(returning.Failed()) << back.transcript;
    EXPECT_FALSE(returning.DeviceLost());
    const auto& w = back.printer.writes;
    EXPECT_EQ(std::count(w.begin(), w.end(), firstQuery), 2) << "the download starts over";
    EXPECT_EQ(std::count(w.begin(), w.end(), erase), 2);
    EXPECT_EQ(w.back(), (Bytes{0x01, 0x19}));
    EXPECT_NE(back.transcript.find("POSM_SYS_DEVICE_OFFLINE - SLOT_1, PORT_1, PRINTER: (PRINTER_3)\n"
                                   "Model 7C printer offline - waiting 120 s for it to come back\n"
                                   "POSM_SYS_DEVICE_ONLINE - SLOT_1, PORT_1, PRINTER: (PRINTER_3)\n"
                                   "Model 7C printer back online - restarting download\n"),
              std::string::npos)
        << back.transcript;

    Rig gone(text);
    loaders::M7cLoader waiting(gone.printer, gone.log, gone.clock, gone.font, {17, 1, false, false, false},
                               false);
    loseAtTheErase(gone, waiting);
    gone.clock.advance(120'000);
    ASSERT_FALSE(waiting.Tick());
    gone.clock.advance(1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(waiting.Tick());
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "KIVM7CLD: the Model 7C printer went offline during the download and was not back within 120 s\n");
    EXPECT_TRUE(waiting.DeviceLost());
    EXPECT_TRUE(waiting.Failed());
    EXPECT_NE(gone.transcript.find("Model 7C printer not back online within 120 s - terminating download\n"),
              std::string::npos)
        << gone.transcript;
}

}  // namespace m7c_test
