// KIVFLD73: the firmware file checked whole (an S-record file binutils made, and the same file
// corrupted), the record commands, and the three phases against a scripted 7352 that restarts between
// them, down to the image the printer would hold.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loaders/kivfld73/FirmwareFile73.h"
#include "loaders/kivfld73/Fld73Loader.h"
#include "platform/testsupport/ManualClock.h"

namespace fld73_test {

using Bytes = std::vector<uint8_t>;

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr char kHeader[] = "EcLevel 22\nBootLevel 16\nDevType 1\n";

// A file of four S2 records: room for the printer to stop in the middle of them.
std::optional<loaders::FirmwareFile73> FourRecords(std::string& error) {
    std::string text = kHeader;
    for (int i = 0; i < 4; ++i) text += "S2050100FF00FA\n";
    return loaders::ParseFirmwareFile73(text, error);
}

TEST(FirmwareFile73, AnObjcopyFileIsReadWholeAndACorruptedOneRefused) {
    const std::string srec = ReadFile(VESK_FIRMWARE_SREC);
    ASSERT_FALSE(srec.empty());
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(kHeader + srec, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->ecLevel, 0x22u);
    EXPECT_EQ(file->bootLevel, 0x16u);
    EXPECT_EQ(file->devType, 1u);
    EXPECT_FALSE(file->records.empty());

    // One digit changed in the middle of the file: its checksum no longer holds.
    std::string corrupted = kHeader + srec;
    const size_t at = corrupted.find("\nS2", corrupted.size() / 2) + 10;
    corrupted[at] = corrupted[at] == '0' ? '1' : '0';
    EXPECT_FALSE(loaders::ParseFirmwareFile73(corrupted, error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;

    struct Case {
        std::string text;
        const char* why;
    };
    const std::vector<Case> bad = {
        {"EcLevel 22\nBootLevel 0\nDevType 1\n", "header"},
        {"EcLevel 22\nBootLevel 16\nDevType 3\n", "header"},
        {"EcLevel 22\nDevType 1\nBootLevel 16\n", "header"},
        {std::string(kHeader) + "S1041234AB0A", "line end"},
        {std::string(kHeader) + "S10412\n", "8 characters"},
        {std::string(kHeader) + "S1051234ABCC\n", "count"},
        {std::string(kHeader) + "S1041234XBCC\n", "malformed"},
        {std::string(kHeader) + "S1" + std::string(2100, '0') + "\n", "too long"},
    };
    for (const Case& c : bad) {
        EXPECT_FALSE(loaders::ParseFirmwareFile73(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.why << ": " << error;
    }
}

// Only S1 and S2 lines are records the printer gets: every other line (a text, an S0 header, an S5
// count, an S9 end, whatever their digits) is skipped unread. The S1 and S2 records are still checked.
TEST(FirmwareFile73, LinesThatAreNotS1OrS2RecordsAreSkippedUnread) {
    const std::string text = std::string(kHeader) +
                             "Some notes on the image\n"
                             "S00F000068656C6C6F20202020200000FF\n"  // a wrong checksum
                             "S1041234AB0A\n"
                             "S5030001F\n"  // an odd count of digits
                             "S2050100FF00FA\n"
                             "S9030000FFXZ\n"
                             "* built by hand\n";
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(text, error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->records.size(), 2u);
    EXPECT_EQ(file->records[0].type, 1);
    EXPECT_EQ(file->records[1].type, 2);
    // An S1 or S2 record that does not hold is still refused, and so is a line too short to be one.
    EXPECT_FALSE(loaders::ParseFirmwareFile73(std::string(kHeader) + "S1041234AB0B\n", error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
    EXPECT_FALSE(loaders::ParseFirmwareFile73(std::string(kHeader) + "S20501FF00\n", error));
    EXPECT_FALSE(loaders::ParseFirmwareFile73(std::string(kHeader) + "Short\n", error));
}

TEST(FirmwareFile73, RecordCommandsOfBothPrinterKinds) {
    std::string error;
    const auto file =
        loaders::ParseFirmwareFile73(std::string(kHeader) + "S1041234AB0A\nS2050100FF00FA\n", error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->records.size(), 2u);
    EXPECT_EQ(loaders::RecordCommand(file->records[0], 0),
              (Bytes{0x01, 0x44, 0x4C, 0x05, 0x00, 0x12, 0x34, 0xAB, 0x0A}));
    EXPECT_EQ(loaders::RecordCommand(file->records[1], 2),
              (Bytes{0x01, 0x44, 0x4E, 0x05, 0x01, 0x00, 0xFF, 0x00, 0xFA}));
}

// The 7352 behind the server: its level and subtype, a restart after every reset command, and the
// image its loader keeps from the record commands.
class ScriptedPrinter : public loaders::LoaderApi {
  public:
    int Initialize(const char*, PosArg*, int) override { return 0; }
    int Open(const char*, const char*, PosArg*, int) override { return 6; }
    int IOCtl(int, int request, PosArg* args, int) override {
        requests.push_back(request);
        if (request == 302 && ++statusReads == failStatusRead) {
            error = 306;
            return -1;
        }
        if (request == 302) std::memset(reinterpret_cast<void*>(args[0].value), level, 8);
        return 0;
    }
    int Read(int, void* buffer, int) override {
        if (queue.empty()) return 0;
        std::memcpy(buffer, &queue.front(), 16);
        queue.pop_front();
        return 16;
    }
    int Write(int, const void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        const Bytes unit(p, p + length);
        ++attempts;
        const bool record = unit.size() > 4 && unit[0] == 0x01 && unit[1] == 0x44;
        full = record && records == fullAtRecord && fullAttempts > 0;
        if (full) {
            --fullAttempts;
            return -1;
        }
        if (record) ++records;
        writes.push_back(unit);
        if (unit.size() > 4 && unit[0] == 0x01 && unit[1] == 0x44) {
            const uint32_t address = static_cast<uint32_t>(unit[4]) << 16 | unit[5] << 8 | unit[6];
            for (size_t i = 7; i + 1 < unit.size(); ++i)
                image[address + static_cast<uint32_t>(i - 7)] = unit[i];
        }
        if (unit == Bytes{0x00, 0x40, 0x00}) {
            // The printer restarts and comes online again (unless it is lost on the way).
            queue.push_back({0, 0x420C, online.mp1, online.mp2});
            if (comesBack) queue.push_back(online);
        }
        return length;
    }
    int Close(int) override { return 0; }
    int LastError() override { return full ? 320 : error; }

    // The server's queue for the printer is full for `fullAttempts` tries of record `fullAtRecord`.
    int fullAtRecord = -1;
    int fullAttempts = 0;
    bool full = false;
    int statusReads = 0;
    int failStatusRead = 0;  // the status read (counting from 1) that fails
    int error = 0;
    bool comesBack = true;
    int records = 0;
    int attempts = 0;
    uint8_t level = 0x18;
    loaders::QueueMessage online{0, 0x420D, 0x01113503, 2};
    std::deque<loaders::QueueMessage> queue;
    std::vector<Bytes> writes;
    std::vector<int> requests;
    std::map<uint32_t, uint8_t> image;
};

struct Rig {
    plat::ManualClock clock;
    ScriptedPrinter printer;
    loaders::LoaderLog log;
    std::string transcript;

    Rig() {
        log.SetSink([this](const std::string& line) { transcript += line; });
    }
    bool Go(loaders::Fld73Loader& loader, int ticks = 100) {
        for (int i = 0; i < ticks; ++i) {
            clock.advance(200);
            if (loader.Tick()) return true;
        }
        return false;
    }
};

TEST(Fld73Loader, LoadsAnObjcopyImageThroughTheLoaderAndBack) {
    const std::string srec = ReadFile(VESK_FIRMWARE_SREC);
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(kHeader + srec, error);
    ASSERT_TRUE(file) << error;
    Rig run;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, false});
    ASSERT_EQ(loader.InitializeClient(), 0);
    run.printer.queue.push_back(run.printer.online);
    ASSERT_TRUE(run.Go(loader)) << run.transcript;
    EXPECT_FALSE(loader.Failed()) << run.transcript;

    // The printer's level 0x18 lies within [0x16, 0x22]: "ETA", and the S1 records stay out. The image
    // is the objcopy input placed at 0x10000 (S2 records).
    EXPECT_NE(
        std::find(run.printer.writes.begin(), run.printer.writes.end(), Bytes{0xFF, 0x01, 0x45, 0x54, 0x41}),
        run.printer.writes.end());
    const std::string input = ReadFile(VESK_FIRMWARE_BIN);
    ASSERT_EQ(run.printer.image.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(run.printer.image[0x10000 + static_cast<uint32_t>(i)], static_cast<uint8_t>(input[i])) << i;
    EXPECT_EQ(run.printer.requests.back(), 4908);
    const std::string expected =
        "POSM_SYS_DEVICE_ONLINE: slot=0x1, port=0x11, type=0x2, device=0x35\n"
        "7352 Printer EC level is 0x18\n"
        "POSM_SYS_DEVICE_OFFLINE: slot=0x1, port=0x11, type=0x2, device=0x35\n"
        "POSM_SYS_DEVICE_ONLINE: slot=0x1, port=0x11, type=0x2, device=0x35\n"
        "POSM_SYS_DEVICE_OFFLINE: slot=0x1, port=0x11, type=0x2, device=0x35\n"
        "POSM_SYS_DEVICE_ONLINE: slot=0x1, port=0x11, type=0x2, device=0x35\n"
        "7352 Printer EC level is 0x18\n"
        "SUCCESS - firmware load complete\n";
    EXPECT_EQ(run.transcript, expected);
}

TEST(Fld73Loader, LevelsAndModesChooseTheEraseAndTheRecords) {
    std::string error;
    const auto file =
        loaders::ParseFirmwareFile73(std::string(kHeader) + "S1041234AB0A\nS2050100FF00FA\n", error);
    ASSERT_TRUE(file);
    struct Case {
        uint8_t subtype, level;
        Bytes erase;
        bool s1;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {2, 0x18, {0xFF, 0x01, 0x45, 0x54, 0x41}, false, nullptr},
        {2, 0x15, {0xFF, 0x01, 0x45, 0x54, 0x42}, true, nullptr},
        {0, 0x23, {0xFF, 0x01, 0x45, 0x52, 0x42}, true, nullptr},
        {0, 0x0A, {}, false, "level 0x0b is not supported on 7352 VR1/2\n"},
        {2, 0x13, {}, false, "level 0x14 is not supported on 7352 VR3/4/5\n"},
    };
    // What standard error gets for each refusal once the run is over.
    const std::map<uint8_t, std::string> why = {
        {0x0A,
         "firmware levels below 0x0b are not supported on 7352 VR1/2 (the file's EC level 0x22 and boot "
         "level 0x16, the printer's 0x0a)"},
        {0x13,
         "firmware levels below 0x14 and device types other than 1 and 2 are not supported on 7352 VR3/4/5 "
         "(the file's EC level 0x22, boot level 0x16 and device type 0x01, the printer's level 0x13)"},
    };
    for (const Case& c : cases) {
        Rig run;
        run.printer.level = c.level;
        run.printer.online.mp2 = c.subtype;
        loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, false});
        loader.InitializeClient();
        run.printer.queue.push_back(run.printer.online);
        ASSERT_TRUE(run.Go(loader));
        const auto& w = run.printer.writes;
        if (c.refusal != nullptr) {
            EXPECT_NE(run.transcript.find(c.refusal), std::string::npos) << run.transcript;
            EXPECT_TRUE(w.empty()) << "the printer stays untouched";
            EXPECT_EQ(loader.WhyNotLoaded(), why.at(c.level));
            continue;
        }
        EXPECT_EQ(loader.WhyNotLoaded(), "") << int(c.level);
        EXPECT_NE(std::find(w.begin(), w.end(), c.erase), w.end()) << int(c.level);
        const Bytes s1{0x01, 0x44, static_cast<uint8_t>(c.subtype == 0 ? 0x4C : 0x4E), 0x05, 0x00, 0x12, 0x34,
                       0xAB, 0x0A};
        EXPECT_EQ(std::find(w.begin(), w.end(), s1) != w.end(), c.s1) << int(c.level);
    }
}

// A record the server's full printer queue cannot take yet is tried again at the next tick, not in a
// loop within this one: the message loop keeps turning. A queue that stays full for the limit (on the
// clock) fails the run, and the reset still goes so that the printer restarts.
TEST(Fld73Loader, ARecordTheFullQueueRefusesWaitsForTheNextTick) {
    std::string error;
    const auto file = FourRecords(error);
    ASSERT_TRUE(file) << error;

    Rig run;
    run.printer.fullAtRecord = 1;
    run.printer.fullAttempts = 3;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, false});
    loader.InitializeClient();
    run.printer.queue.push_back(run.printer.online);
    // Phase 0, then the printer's restart into its loader: its online starts the records.
    for (int i = 0; i < 3 && run.printer.records == 0; ++i) ASSERT_FALSE(loader.Tick());
    ASSERT_EQ(run.printer.records, 1) << "the erase and the first record, then the queue is full";
    const int attempts = run.printer.attempts;
    ASSERT_FALSE(loader.Tick());
    EXPECT_EQ(run.printer.attempts, attempts + 1) << "one more try a tick";
    EXPECT_EQ(run.printer.records, 1);
    ASSERT_TRUE(run.Go(loader)) << run.transcript;
    EXPECT_FALSE(loader.Failed()) << run.transcript;
    EXPECT_EQ(run.printer.records, 4);
    EXPECT_NE(run.transcript.find("SUCCESS - firmware load complete\n"), std::string::npos) << run.transcript;

    Rig stuck;
    stuck.printer.fullAtRecord = 2;
    stuck.printer.fullAttempts = 1'000'000;
    loaders::Fld73Loader blocked(stuck.printer, stuck.log, stuck.clock, *file, {17, 1, false, false, false});
    blocked.InitializeClient();
    stuck.printer.queue.push_back(stuck.printer.online);
    for (int i = 0; i < 3 && stuck.printer.records < 2; ++i) ASSERT_FALSE(blocked.Tick());
    ASSERT_EQ(stuck.printer.records, 2);
    stuck.clock.advance(loaders::Fld73Loader::kFullQueueWaitMs - 1);
    ASSERT_FALSE(blocked.Tick());
    stuck.clock.advance(1);
    ASSERT_TRUE(blocked.Tick());
    EXPECT_TRUE(blocked.Failed());
    EXPECT_NE(stuck.transcript.find("PosWrite Printer: errno = 320"), std::string::npos) << stuck.transcript;
    EXPECT_EQ(stuck.printer.writes.back(), (Bytes{0x00, 0x40, 0x00})) << "the printer restarts";
}

TEST(Fld73Loader, TestModeReadsTheLevelAndWritesNothing) {
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(std::string(kHeader) + "S2050100FF00FA\n", error);
    Rig run;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, true});
    loader.InitializeClient();
    run.printer.queue.push_back(run.printer.online);
    ASSERT_TRUE(run.Go(loader));
    EXPECT_NE(run.transcript.find("7352 Printer EC level is 0x18\n"), std::string::npos);
    EXPECT_TRUE(run.printer.writes.empty());
}

TEST(Fld73Loader, APrinterNeverOnlineEndsTheRunAfterTheLimit) {
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(std::string(kHeader) + "S2050100FF00FA\n", error);
    Rig run;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, false});
    loader.InitializeClient();
    run.clock.advance(60'000);
    EXPECT_FALSE(loader.Tick());
    run.clock.advance(1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loader.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVfld73: the 7352 printer did not come online within 60 s\n");
    EXPECT_EQ(run.transcript, "7352 printer not online\n");
    // A printer error outside the firmware range ends a run; one in it is expected.
}

// A status read that fails once the printer is back from its loader still lets it out of the loader:
// the resume, the two commands that leave the loader, the normal mode and the reset request all go. The
// run ends failed, without the success line.
TEST(Fld73Loader, AFailedStatusReadAfterTheLoadStillTakesThePrinterOutOfItsLoader) {
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(std::string(kHeader) + "S2050100FF00FA\n", error);
    ASSERT_TRUE(file) << error;
    Rig run;
    run.printer.failStatusRead = 2;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, false});
    loader.InitializeClient();
    run.printer.queue.push_back(run.printer.online);
    ASSERT_TRUE(run.Go(loader)) << run.transcript;
    EXPECT_TRUE(loader.Failed());
    ASSERT_GE(run.printer.writes.size(), 2u);
    EXPECT_EQ(run.printer.writes[run.printer.writes.size() - 2], (Bytes{0x1B, 0x4E}));
    EXPECT_EQ(run.printer.writes.back(), (Bytes{0xE1, 0x1B, 0x29, 0x10}));
    const std::vector<int> last(run.printer.requests.end() - 4, run.printer.requests.end());
    EXPECT_EQ(last, (std::vector<int>{302, 4903, 305, 4908})) << "status, resume, normal mode, reset";
    EXPECT_NE(run.transcript.find("PosIOCtl (STATUS) Printer: errno = POSERR_SYS_HW_ERROR\n"),
              std::string::npos)
        << run.transcript;
    EXPECT_EQ(run.transcript.find("SUCCESS"), std::string::npos) << run.transcript;
}

// Under -Q the wait for a printer slow to restart is said on standard error only: the log keeps to the
// lines a quiet run writes.
TEST(Fld73Loader, AQuietRunSaysTheWaitForARestartOnStandardErrorOnly) {
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(std::string(kHeader) + "S2050100FF00FA\n", error);
    ASSERT_TRUE(file) << error;
    Rig run;
    run.printer.comesBack = false;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, true, false, false});
    loader.InitializeClient();
    run.printer.queue.push_back(run.printer.online);
    ASSERT_FALSE(loader.Tick());  // into the loader, and the reset
    ASSERT_FALSE(loader.Tick());  // the printer goes offline
    testing::internal::CaptureStderr();
    run.clock.advance(300'000);
    ASSERT_FALSE(loader.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVfld73: waiting for the 7352 printer to come back from its restart\n");
    EXPECT_EQ(run.transcript.find("not back yet"), std::string::npos) << run.transcript;
}

// The printer restarts after each reset the run sends it (into its loader, then with its records): the
// run waits for it however long the restart takes, says so once in the log and on standard error once
// it has been away past the online limit, and goes on when it is back.
TEST(Fld73Loader, APrinterSlowToComeBackFromItsRestartIsWaitedFor) {
    std::string error;
    const auto file = loaders::ParseFirmwareFile73(std::string(kHeader) + "S2050100FF00FA\n", error);
    ASSERT_TRUE(file) << error;
    Rig run;
    run.printer.comesBack = false;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, false});
    loader.InitializeClient();
    run.printer.queue.push_back(run.printer.online);
    ASSERT_FALSE(loader.Tick());  // into the loader, and the reset
    ASSERT_EQ(loader.Phase(), 1);
    ASSERT_FALSE(loader.Tick());  // the printer goes offline
    const std::string waiting = "7352 printer not back yet - waiting for it to come back from its restart\n";
    run.clock.advance(60'000);
    ASSERT_FALSE(loader.Tick());
    EXPECT_EQ(run.transcript.find(waiting), std::string::npos) << run.transcript;
    testing::internal::CaptureStderr();
    // Ten minutes on the clock, a tick every few seconds: the run waits on.
    for (int i = 0; i < 200; ++i) {
        run.clock.advance(3'000);
        ASSERT_FALSE(loader.Tick()) << run.transcript;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVfld73: waiting for the 7352 printer to come back from its restart\n");
    EXPECT_FALSE(loader.DeviceLost());
    EXPECT_EQ(run.printer.writes.size(), 2u) << "nothing goes while the printer restarts";

    // Back in its loader: the records, and its second restart, again slower than the limit.
    run.printer.queue.push_back(run.printer.online);
    ASSERT_FALSE(loader.Tick());
    ASSERT_EQ(loader.Phase(), 2);
    ASSERT_FALSE(loader.Tick());  // offline again
    testing::internal::CaptureStderr();
    run.clock.advance(300'000);
    ASSERT_FALSE(loader.Tick());
    ASSERT_FALSE(loader.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVfld73: waiting for the 7352 printer to come back from its restart\n");
    run.printer.queue.push_back(run.printer.online);
    ASSERT_TRUE(run.Go(loader)) << run.transcript;
    EXPECT_FALSE(loader.Failed()) << run.transcript;
    EXPECT_EQ(run.printer.writes.back(), (Bytes{0xE1, 0x1B, 0x29, 0x10})) << "out of its loader";
    EXPECT_EQ(run.printer.requests.back(), 4908);
    EXPECT_NE(run.transcript.find("SUCCESS - firmware load complete\n"), std::string::npos) << run.transcript;
    const size_t first = run.transcript.find(waiting);
    ASSERT_NE(first, std::string::npos) << run.transcript;
    EXPECT_NE(run.transcript.find(waiting, first + 1), std::string::npos) << "once for each restart";
}

// Lost in the middle of its records, before the reset went, the printer has the online limit to come
// back; the run ends as lost after it, in the log and on standard error.
TEST(Fld73Loader, APrinterLostBeforeItsResetEndsTheRunAfterTheOnlineLimit) {
    std::string error;
    const auto file = FourRecords(error);
    ASSERT_TRUE(file) << error;
    Rig run;
    run.printer.comesBack = false;
    run.printer.fullAtRecord = 1;
    run.printer.fullAttempts = 1'000'000;
    loaders::Fld73Loader loader(run.printer, run.log, run.clock, *file, {17, 1, false, false, false});
    loader.InitializeClient();
    run.printer.queue.push_back(run.printer.online);
    ASSERT_FALSE(loader.Tick());  // into the loader, and the reset
    ASSERT_FALSE(loader.Tick());  // the printer restarts
    run.printer.queue.push_back(run.printer.online);
    ASSERT_FALSE(loader.Tick());  // the erase and the first record; the second waits for room
    ASSERT_EQ(run.printer.records, 1);
    run.printer.queue.push_back({0, 0x420C, run.printer.online.mp1, run.printer.online.mp2});
    ASSERT_FALSE(loader.Tick());
    // Room in the queue again: the rest goes, the reset too, but the printer was lost before it.
    run.printer.fullAtRecord = -1;
    run.printer.fullAttempts = 0;
    run.clock.advance(60'000);
    ASSERT_FALSE(loader.Tick());
    run.clock.advance(1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loader.Tick());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KIVfld73: the 7352 printer went offline during the download and was not back within 60 s\n");
    EXPECT_TRUE(loader.DeviceLost());
    EXPECT_TRUE(loader.Failed());
    EXPECT_NE(run.transcript.find("7352 printer not back online within 60 s - terminating download\n"),
              std::string::npos)
        << run.transcript;
}

}  // namespace fld73_test
