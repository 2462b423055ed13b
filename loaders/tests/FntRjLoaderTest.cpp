// KIVFNTRJ's run on a scripted 7368: the steps and their commands, a file without vectors, the tags
// the 7368's file knows, a printer error given up, and a printer never online (manual clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "loaders/kivfntrj/FntRjLoader.h"
#include "platform/testsupport/ManualClock.h"

namespace fntrj_test {

using Bytes = std::vector<uint8_t>;

// Appends one record: the tag, then the payload length, each as two bytes with the low byte first,
// then the payload. Tag 0xEC with two payload bytes therefore starts EC 00 02 00.
void Record(Bytes& file, uint16_t tag, const Bytes& payload) {
    file.insert(file.end(),
                {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                 static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)});
    file.insert(file.end(), payload.begin(), payload.end());
}

// Builds the test font in this order: a code page record (A4 03 read low byte first is 932), the
// 0xEF record that the 7368's tag table leaves unknown, the optional vector range, characters 0x30
// and 0x31 each as an 0xF6 and an 0xF5 record, and an empty 0xFE record last.
Bytes Font(bool vectors) {
    Bytes file;
    Record(file, 0xEC, {0xA4, 0x03});  // 932
    Record(file, 0xEF, {12, 0});       // a 7352 tag: unknown text here
    if (vectors) Record(file, 0xED, {0x81, 0x9F});
    // The payload is made anew on each pass, so the 0x81 put in byte 2 for the 0xF5 record never
    // reaches the next 0xF6 one. The expected writes show the 0xF6 pair in the SBCS 24-dot command
    // and the 0xF5 pair, with 0x81 ahead of each code, in the DBCS 24-dot command.
    for (uint8_t code : {0x30, 0x31}) {
        Bytes p(8 + 4, 0);
        p[3] = code;
        p[4] = 1;
        p[5] = 4;
        Record(file, 0xF6, p);
        p[2] = 0x81;
        Record(file, 0xF5, p);
    }
    Record(file, 0xFE, {});
    return file;
}

// Stands in for the server. Every write is kept, and answers are queued only for the status query
// ESC S 0x1F and the reset 00 40 00. Read hands out those 16-byte messages one per call and
// returns 0 when none is waiting.
class ScriptedPrinter : public loaders::LoaderApi {
  public:
    int Initialize(const char*, PosArg*, int) override { return initialize; }
    int Open(const char*, const char*, PosArg*, int) override { return 3; }
    int IOCtl(int, int request, PosArg*, int) override {
        requests.push_back(request);
        return 0;
    }
    int Read(int, void* buffer, int) override {
        if (queue.empty()) return 0;
        std::memcpy(buffer, &queue.front(), 16);
        queue.pop_front();
        return 16;
    }
    int Write(int handle, const void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        writes.emplace_back(p, p + length);
        // The answer is chosen before the decrement below, so with failing at N the first N status
        // queries get 0x4205 and later ones get 0x4214.
        if (writes.back() == Bytes{0x1B, 0x53, 0x1F})
            queue.push_back({0, failing > 0 ? 0x4205u : 0x4214u, static_cast<uint32_t>(handle), 0});
        if (failing > 0 && writes.back() == Bytes{0x1B, 0x53, 0x1F}) --failing;
        // The reset is answered with 0x420C carrying kOnline's parameters, the message the first
        // test's run ends on.
        if (writes.back() == Bytes{0x00, 0x40, 0x00}) queue.push_back({0, 0x420C, 0x08113203, 4});
        return length;
    }
    int Close(int) override { return 0; }
    // The inactive-server test's transcript names this code POSERR_SYS_SERVICE_NOT_AVAILABLE.
    int LastError() override { return 337; }

    int initialize = 0;
    int failing = 0;
    std::deque<loaders::QueueMessage> queue;
    std::vector<Bytes> writes;
    std::vector<int> requests;
};

struct Rig {
    plat::ManualClock clock;
    ScriptedPrinter printer;
    loaders::LoaderLog log;
    std::string transcript;
    loaders::TaggedFont font;

    explicit Rig(bool vectors = true) {
        log.SetSink([this](const std::string& line) { transcript += line; });
        std::string error;
        // Parsing with the 7368 tag table is what puts the 0xEF record into font.unknown.
        font = *loaders::ParseTaggedFont(Font(vectors), loaders::FontTags::P7368, error);
    }
    // Each tick moves the manual clock 50 ms, so the default 300 ticks give the loader 15 s of
    // simulated time. Returns true once Tick reports the run over.
    bool Go(loaders::FntRjLoader& loader, int ticks = 300) {
        for (int i = 0; i < ticks; ++i) {
            clock.advance(50);
            if (loader.Tick()) return true;
        }
        return false;
    }
};

constexpr loaders::QueueMessage kOnline{0, 0x420D, 0x08113203, 4};
constexpr loaders::LoaderOptionsBase kOptions{17, 8, false, false, false};

TEST(FntRjLoader, DownloadsTheFontStepByStepAndEndsAtTheOffline) {
    Rig run;
    EXPECT_EQ(run.font.unknown.size(), 1u) << "the 7352's metric tag is unknown to the 7368";
    loaders::FntRjLoader loader(run.printer, run.log, run.clock, run.font, kOptions);
    loader.InitializeClient();
    run.printer.queue.push_back(kOnline);
    ASSERT_TRUE(run.Go(loader));
    EXPECT_FALSE(loader.Failed());
    // Each step sends its command and then a status query; a step with nothing to send, such as
    // the 16-dot characters here, still sends the query. The code page goes high byte first (03
    // A4), the reverse of the file's record.
    const std::vector<Bytes> expected = {
        {0x1B, 0x23, 0x00},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x23, 0x01},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x23, 0x02},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x23, 0x03},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x4D, 0x04, 0, 0, 0x1B, 0x4D, 0x05, 0, 0, 0x1B, 0x4D, 0x06, 0, 0},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x26, 0x00, 0x30, 0x31, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x53, 0x1F},  // no 16-dot characters
        {0x1B, 0x4D, 0x04, 0x81, 0x9F},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x28, 0x00, 2, 0x81, 0x30, 0, 0, 0, 0, 0x81, 0x31, 0, 0, 0, 0},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x53, 0x1F},
        {0x1B, 0x4D, 0x02, 0x03, 0xA4},
        {0x1B, 0x53, 0x1F},
        {0x00, 0x40, 0x00},
    };
    EXPECT_EQ(run.printer.writes, expected);
    const std::string lines =
        "Erasing SBCS 24 dot font Sector\nErasing SBCS 16 dot font Sector\nErasing DBCS 24 dot font Sector\n"
        "Erasing DBCS 16 dot font Sector\nErasing DBCS Vector\nSending SBCS 24 dot characters\n"
        "Sending SBCS 16 dot characters\nSending DBCS Vector (0):  81.9f\nSending DBCS 24 dot characters\n"
        "Sending DBCS 16 dot characters\nCode Page:  932\n"
        "Sending Reset printer command to mark end of download\nPlease wait... this could take several "
        "minutes\n";
    EXPECT_EQ(run.transcript, lines);
}

TEST(FntRjLoader, WithoutVectorsTheirStepsStillWaitForThePrinter) {
    Rig run(false);
    loaders::FntRjLoader loader(run.printer, run.log, run.clock, run.font, kOptions);
    loader.InitializeClient();
    run.printer.queue.push_back(kOnline);
    ASSERT_TRUE(run.Go(loader));
    // Eleven queries, the same count as with vectors: the vector erase and vector send write no
    // command, but their steps still query the printer.
    EXPECT_EQ(std::count(run.printer.writes.begin(), run.printer.writes.end(), Bytes{0x1B, 0x53, 0x1F}), 11);
    EXPECT_EQ(run.transcript.find("Vector"), std::string::npos);
}

TEST(FntRjLoader, TenPrinterErrorsGiveUpAsFailed) {
    Rig run;
    // Every status query now fails. The loader stops at ten errors in its final state, so Go still
    // returns true, but the run is failed.
    run.printer.failing = 100;
    loaders::FntRjLoader loader(run.printer, run.log, run.clock, run.font, kOptions);
    loader.InitializeClient();
    run.printer.queue.push_back(kOnline);
    ASSERT_TRUE(run.Go(loader));
    EXPECT_TRUE(loader.Failed());
    EXPECT_EQ(loader.PrinterErrors(), 10);
    EXPECT_EQ(loader.State(), loaders::FntRjLoader::kFinalState);
    EXPECT_NE(run.transcript.find("POSM_PRN_PRINTER_ERROR not expected - terminating download\n"),
              std::string::npos);
}

TEST(FntRjLoader, AnInactiveServerFailsTheFirstTickAndTheNotOnlineLineComesAtEveryTickPastTheLimit) {
    Rig down;
    // With Initialize returning -1, the very first tick ends the run failed.
    down.printer.initialize = -1;
    loaders::FntRjLoader failed(down.printer, down.log, down.clock, down.font, kOptions);
    failed.InitializeClient();
    EXPECT_TRUE(failed.Tick());
    EXPECT_TRUE(failed.Failed());
    EXPECT_EQ(down.transcript,
              "PosInitialize: errno = POSERR_SYS_SERVICE_NOT_AVAILABLE\nVesk is not Active!\n");

    Rig run;
    loaders::FntRjLoader loader(run.printer, run.log, run.clock, run.font, kOptions);
    loader.InitializeClient();
    // 60 s of ticks: a reminder every 401 ticks, and no printer yet past the limit.
    for (int i = 0; i < 1200; ++i) {
        run.clock.advance(50);
        ASSERT_FALSE(loader.Tick());
    }
    const std::string wait = "Please wait... still downloading fonts\n";
    EXPECT_EQ(run.transcript, wait + wait);
    run.transcript.clear();
    // 1200 ticks of 50 ms reach exactly 60 s, which is not yet past the limit. Ticks 1201 to 1203
    // each log the not-online line, and tick 1203, the third multiple of 401, logs the reminder
    // before it.
    for (int i = 0; i < 3; ++i) {
        run.clock.advance(50);
        ASSERT_FALSE(loader.Tick()) << "the run goes on";
    }
    const std::string line = "7368 printer not online\n";
    EXPECT_EQ(run.transcript, line + line + wait + line);
    // Online at last: the line stops.
    run.printer.queue.push_back(kOnline);
    run.transcript.clear();
    // The first tick reads the online message; the tick 50 ms later logs no further not-online
    // line.
    loader.Tick();
    run.clock.advance(50);
    loader.Tick();
    EXPECT_EQ(run.transcript.find("not online"), std::string::npos) << run.transcript;
}

// The 7368 lost in the middle of the download and away past the online limit: the run ends failed (the
// result box tells it) and lost, saying so in the log and on standard error.
TEST(FntRjLoader, APrinterLostMidDownloadEndsTheRunAfterTheOnlineLimit) {
    Rig run;
    loaders::FntRjLoader loader(run.printer, run.log, run.clock, run.font, kOptions);
    loader.InitializeClient();
    run.printer.queue.push_back(kOnline);
    const Bytes eraseSecond{0x1B, 0x23, 0x01};
    for (int i = 0;
         i < 100 && std::count(run.printer.writes.begin(), run.printer.writes.end(), eraseSecond) == 0; ++i) {
        run.clock.advance(50);
        ASSERT_FALSE(loader.Tick());
    }
    // Dropping the queued status answer makes the offline message the next one the loader reads.
    run.printer.queue.clear();
    run.printer.queue.push_back({0, 0x420C, 0x08113203, 4});
    run.clock.advance(50);
    ASSERT_FALSE(loader.Tick());
    // 60000 ms after the offline is still within the limit; one more millisecond passes it, and
    // the next tick ends the run.
    run.clock.advance(60'000);
    ASSERT_FALSE(loader.Tick());
    run.clock.advance(1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loader.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVFNTRJ: the 7368 printer went offline during the download and was not back within 60 s\n");
    EXPECT_TRUE(loader.Failed());
    EXPECT_TRUE(loader.DeviceLost());
    EXPECT_NE(run.transcript.find("7368 printer offline - waiting 60 s for it to come back\n"
                                  "7368 printer not back online within 60 s - terminating download\n"),
              std::string::npos)
        << run.transcript;
}

}  // namespace fntrj_test
