// The download programs end to end: kivsim plays the default terminal, whose SIO card has the 7352
// printer at 0x35, the Model 7C at 0x34 and the 7368 at 0x32 on port 0x11; KIVCTRL serves them through
// the printers' plug-ins, and each program runs as a real process against them. The run's log is the
// program's own account of the download. For KIVFNVFD the terminal's USB tree gets a character/graphic
// display on its terminal hub (cluster 17, first APA role: 0x2A on port 0x11 of the USB slot).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "loaders/kivfld73/Kivfld73Profile.h"
#include "loaders/kivfnt73/Kivfnt73Profile.h"
#include "loaders/kivfntrj/KivfntrjProfile.h"
#include "loaders/kivfnvfd/KivfnvfdProfile.h"
#include "loaders/kivm7cld/Kivm7cldProfile.h"
#include "platform/base/CommandLine.h"
#include "tests/support/OutputChild.h"
#include "tests/support/ReachableByOthers.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;

void Record(std::string& file, uint16_t tag, const std::vector<uint8_t>& payload) {
    const uint8_t header[] = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                              static_cast<uint8_t>(payload.size()),
                              static_cast<uint8_t>(payload.size() >> 8)};
    file.append(reinterpret_cast<const char*>(header), sizeof header);
    file.append(payload.begin(), payload.end());
}

// A small font: metrics, a code page, one DBCS vector and a few characters of each table.
std::string SmallFont() {
    std::string file;
    Record(file, 0xEF, {12, 0});
    Record(file, 0xF0, {24, 0});
    Record(file, 0xF1, {9, 0});
    Record(file, 0xF2, {9, 0});
    Record(file, 0xEC, {0x52, 0x03});
    Record(file, 0xED, {0x81, 0x9F});
    for (uint8_t code = 0x41; code < 0x50; ++code) {
        std::vector<uint8_t> record(80 + 18, code);
        record[0] = record[1] = record[2] = 0;
        record[3] = code;
        record[4] = 1;
        record[5] = 72;
        record[6] = 1;
        record[7] = 18;
        Record(file, 0xF6, record);
        record[2] = 0x81;
        Record(file, 0xF5, record);
    }
    Record(file, 0xFE, {});
    return file;
}

// One S-record line of `type` (1: 16-bit address, 2: 24-bit) with its count and checksum.
std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes;
    const int addressBytes = type == 1 ? 2 : 3;
    bytes.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    for (const uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

std::string ReadSample(const char* name) {
    std::ifstream in(std::string(VESK_SAMPLE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the log holds `count` "Start:" and "End:" lines, each of them followed by an empty line.
bool StampedLinesEndInEmptyLines(const std::string& log, int count) {
    int found = 0;
    for (const char* label : {"\nStart:  ", "\nEnd:  "}) {
        for (size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1)) {
            const size_t end = log.find('\n', at + 1);
            if (end == std::string::npos || log.compare(end, 2, "\n\n") != 0) return false;
            ++found;
        }
    }
    return found == count;
}

class LoadersEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string terminal = install_.readFile("bin/terminal.kiv");
        terminal += "card1.sioSelfTestMs: 100\n";
        install_.writeFile("bin/terminal.kiv", terminal);
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started()) << "kivsim did not start";
        server_ = vesktest::startServer(install_);
        ASSERT_TRUE(server_.started()) << "KIVCTRL did not start";
    }
    void TearDown() override {
        if (server_.started()) {
            EXPECT_TRUE(vesktest::stopServer(server_, 10s));
        }
    }

    // Runs `program` with `args` to its end: its exit code, and its log as `log`.
    uint32_t RunToEnd(const char* program, std::vector<std::string> args, const char* logName,
                      std::string& log) {
        Child loader(install_, program, std::move(args));
        uint32_t exitCode = 99;
        const bool ended = loader.waitExit(60s, exitCode);
        log = install_.readFile(std::string("log/") + logName);
        EXPECT_TRUE(ended) << log;
        return exitCode;
    }
    static void ExpectLines(const std::string& log, std::initializer_list<const char*> lines) {
        for (const char* line : lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
    }

    vesktest::ScratchInstall install_{"KIVCTRL",  "kivsim",   "KIVFNT73", "KIVFLD73",
                                      "KIVFNTRJ", "KIVM7CLD", "KIVFNVFD", "terminal.kiv"};
    Child kivsim_;
    Child server_;
};

TEST_F(LoadersEndToEnd, Kivfnt73LoadsAFontIntoThe7352AndEndsWhenThePrinterIsBack) {
    install_.writeFile("font/small.fnt", SmallFont());
    Child loader(install_, "KIVFNT73", {"-P", "17", "-S", "1", "-F", "small.fnt"});
    ASSERT_TRUE(loader.started());
    uint32_t exitCode = 99;
    ASSERT_TRUE(loader.waitExit(60s, exitCode)) << install_.readFile("log/kivfnt73.log");
    const std::string log = install_.readFile("log/kivfnt73.log");
    EXPECT_EQ(exitCode, 0u) << log;
    for (const char* line :
         {"Font file found = small.fnt\n", "No. of SBCS Thermal Characters:  15\n",
          "No. of DBCS Impact Characters:   15\n",
          "POSM_SYS_DEVICE_ONLINE: slot=0x1, port=0x11, type=0x3, device=0x35\n", "Erasing Impact Sector\n",
          "SBCS Thermal:  Width=12, Height=24\n", "Erasing DBCS Vector\n", "DBCS Vector:  81.9f \n",
          "Sending DBCS Impact characters\n", "Code Page:  850\n",
          "Sending Reset printer command to mark end of download\n",
          "POSM_SYS_DEVICE_OFFLINE: slot=0x1, port=0x11, type=0x3, device=0x35\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
    }
    EXPECT_EQ(log.find("errno"), std::string::npos) << log;
    // ctime's text ends in its own line end: the start's and the end's lines are each followed by an
    // empty line.
    EXPECT_TRUE(StampedLinesEndInEmptyLines(log, 2)) << log;
}

TEST_F(LoadersEndToEnd, Kivfnt73RefusesABadFileBeforeTouchingThePrinter) {
    std::string bad = SmallFont();
    bad.resize(bad.size() - 10);
    install_.writeFile("font/bad.fnt", bad);
    Child loader(install_, "KIVFNT73", {"-P", "17", "-S", "1", "-F", "bad.fnt"});
    uint32_t exitCode = 99;
    ASSERT_TRUE(loader.waitExit(30s, exitCode));
    EXPECT_EQ(exitCode, 0u);
    const std::string log = install_.readFile("log/kivfnt73.log");
    EXPECT_NE(log.find("Font file 'bad.fnt' is not valid: truncated record"), std::string::npos) << log;
    EXPECT_EQ(log.find("Erasing"), std::string::npos) << log;
}

// A font file with nothing to load is refused before the programs become clients: the printers'
// fonts are never erased for it. Each says why in its log and on standard error and ends with 0.
TEST_F(LoadersEndToEnd, AnEmptyFontFileIsRefusedBeforeThePrinterIsTouched) {
    std::string endOnly;
    Record(endOnly, 0xFE, {});
    std::string metricsOnly;
    Record(metricsOnly, 0xEF, {12, 0});
    Record(metricsOnly, 0xEC, {0x52, 0x03});
    install_.writeFile("font/empty.fnt", "");
    install_.writeFile("font/end.fnt", endOnly);
    install_.writeFile("font/metrics.fnt", metricsOnly);
    install_.writeFile("font/comments.fon", "* nothing but a comment\n\n");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* log;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"KIVFNT73",
         {"-P", "17", "-S", "1", "-F", "empty.fnt"},
         "kivfnt73.log",
         "Font file 'empty.fnt' is not valid: no characters\n"},
        {"KIVFNT73",
         {"-P", "17", "-S", "1", "-F", "metrics.fnt"},
         "kivfnt73.log",
         "Font file 'metrics.fnt' is not valid: no characters\n"},
        {"KIVFNTRJ",
         {"-P", "17", "-S", "1", "-F", "end.fnt"},
         "kivfntrj.log",
         "Font file 'end.fnt' is not valid: no characters\n"},
        {"KIVM7CLD",
         {"-P", "17", "-S", "1", "-F", "../font/comments.fon"},
         "kivm7cld.log",
         "Font file '../font/comments.fon' is not valid: no keyword or character lines\n"},
    };
    for (const Case& c : cases) {
        const vesktest::Ran ran =
            vesktest::runProgram(install_.program(c.program), c.args, install_.environment(), 30s);
        const std::string log = install_.readFile(std::string("log/") + c.log);
        EXPECT_EQ(ran.status, 0) << c.program << "\n" << log;
        EXPECT_NE(log.find(c.refusal), std::string::npos) << c.refusal << "--- log:\n" << log;
        EXPECT_NE(ran.err.find("not valid"), std::string::npos) << c.program << " stderr: " << ran.err;
        // Not a client: no device message reached it, and nothing was erased or reset.
        EXPECT_EQ(log.find("POSM_SYS_DEVICE_ONLINE"), std::string::npos) << log;
        EXPECT_EQ(log.find("Erasing"), std::string::npos) << log;
        EXPECT_EQ(log.find("WriteToPrinter"), std::string::npos) << log;
    }
}

TEST_F(LoadersEndToEnd, Kivfnt73RecoversFromAPrinterErrorAndGivesUpOnAPrinterThatKeepsFailing) {
    vesktest::TerminalHands hands;
    ASSERT_TRUE(hands.ready());
    install_.writeFile("font/small.fnt", SmallFont());
    ASSERT_TRUE(hands.failPrinterUnits({1, 0x11, 0x35}, 1));
    std::string log;
    EXPECT_EQ(RunToEnd("KIVFNT73", {"-P", "17", "-S", "1", "-F", "small.fnt"}, "kivfnt73.log", log), 0u);
    ExpectLines(log, {"POSQ Message from Handle  1: POSM_PRN_PRINTER_ERROR\n",
                      "Sending Reset printer command to mark end of download\n"});
    // The failed erase went again: the step's line is there twice.
    const size_t first = log.find("Erasing Impact Sector\n");
    EXPECT_NE(log.find("Erasing Impact Sector\n", first + 1), std::string::npos) << log;

    ASSERT_TRUE(hands.failPrinterUnits({1, 0x11, 0x35}, 1000));
    EXPECT_EQ(RunToEnd("KIVFNT73", {"-P", "17", "-S", "1", "-F", "small.fnt"}, "kivfnt73.log", log), 0u);
    ExpectLines(log, {"POSM_PRN_PRINTER_ERROR Reopening printer\n",
                      "POSM_PRN_PRINTER_ERROR not expected - terminating download\n"});
    EXPECT_EQ(log.find("Erasing Thermal Sector"), std::string::npos) << log;
}

TEST_F(LoadersEndToEnd, Kivfld73ReplacesThe7352FirmwareFromAnObjcopyFileThroughItsLoader) {
    install_.writeFile("font/sample73.fw", ReadSample("sample73.fw"));
    std::string log;
    EXPECT_EQ(RunToEnd("KIVFLD73", {"-P", "17", "-S", "1", "-F", "../font/sample73.fw"}, "kivfld73.log", log),
              0u)
        << log;
    ExpectLines(log, {"file's EC Level is 0x22 and Boot Level is 0x16\n", "7352 Printer EC level is 0x20\n",
                      "7352 Printer EC level is 0x21\n", "SUCCESS - firmware load complete\n"});
    EXPECT_EQ(log.find("errno"), std::string::npos) << log;
}

// A file of S1 and S2 records for a printer whose level (0x20) lies above the file's: the erase is
// "ETB" and the S1 records go too, converted as the printer's loader takes them (count one more, a 00
// before the 16-bit address, the line's checksum), and the printer takes every one of them.
TEST_F(LoadersEndToEnd, Kivfld73SendsS1AndS2RecordsThePrinterTakes) {
    std::string file = "EcLevel 1f\nBootLevel 16\nDevType 1\n";
    file += "S00F000068656C6C6F202020202000003C\n";
    for (uint32_t at = 0; at < 0x40; at += 0x10) {
        std::vector<uint8_t> data(16);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(at + i * 7);
        file += SRecord(1, 0x1000 + at, data);
        file += SRecord(2, 0x20000 + at, data);
    }
    file += "S9030000FC\n";
    install_.writeFile("font/mixed.fw", file);
    std::string log;
    EXPECT_EQ(RunToEnd("KIVFLD73", {"-P", "17", "-S", "1", "-F", "../font/mixed.fw"}, "kivfld73.log", log),
              0u);
    ExpectLines(log, {"file's EC Level is 0x1f and Boot Level is 0x16\n", "7352 Printer EC level is 0x20\n",
                      "7352 Printer EC level is 0x21\n", "SUCCESS - firmware load complete\n"});
    EXPECT_EQ(log.find("not expected"), std::string::npos) << log;
}

TEST_F(LoadersEndToEnd, Kivfld73TestModeOnlyReadsTheLevel) {
    install_.writeFile("font/sample73.fw", ReadSample("sample73.fw"));
    std::string log;
    EXPECT_EQ(
        RunToEnd("KIVFLD73", {"-P", "17", "-S", "1", "-T", "-F", "../font/sample73.fw"}, "kivfld73.log", log),
        0u);
    ExpectLines(log, {"7352 Printer EC level is 0x20\n"});
    EXPECT_EQ(log.find("SUCCESS"), std::string::npos) << log;
}

TEST_F(LoadersEndToEnd, KivfntrjLoadsTheReceiptPrinterFont) {
    install_.writeFile("font/samplerj.fnt", ReadSample("samplerj.fnt"));
    std::string log;
    EXPECT_EQ(RunToEnd("KIVFNTRJ", {"-P", "17", "-S", "1", "-F", "samplerj.fnt"}, "kivfntrj.log", log), 0u);
    ExpectLines(log, {"Number of SBCS 24 dot Characters: 10\n", "Erasing SBCS 24 dot font Sector\n",
                      "Sending SBCS 24 dot characters\n", "Code Page:  850\n",
                      "Sending Reset printer command to mark end of download\n", "End:  "});
    EXPECT_EQ(log.find("errno"), std::string::npos) << log;
    EXPECT_TRUE(StampedLinesEndInEmptyLines(log, 2)) << log;
}

TEST_F(LoadersEndToEnd, Kivm7cldLoadsATextFontAndReportsTheCrcs) {
    // Ten characters of 12 by 16 dots (24 pattern bytes each): eight to the first block, two to the next.
    std::string font = "* a sample Model 7C font\nwidth 12\nheight 16\nmode 0\n";
    for (int code = 0x41; code < 0x4B; ++code) {
        char line[80];
        std::snprintf(line, sizeof line, "00%02X%s\n", code, std::string(48, code % 2 ? 'F' : '0').c_str());
        font += line;
    }
    install_.writeFile("font/sample.fon", font);
    std::string log;
    EXPECT_EQ(RunToEnd("KIVM7CLD", {"-P", "17", "-S", "1", "-F", "../font/sample.fon"}, "kivm7cld.log", log),
              0u);
    ExpectLines(log,
                {"Total Characters = 10\n", "FEPROM Erased\n", "Setting font 2 width to 12\n",
                 "Setting font 2 height to 16\n", "Downloading character set 1 with 8 characters\n",
                 "Downloading character set 2 with 2 characters\n",
                 "10 of 10 downloaded successfully (%100.00 complete)\n", "Downloaded Font CRC values:\n"});
}

// The 7352 drops off the link in the middle of a KIVFNT73 download: first its answers are lost, so
// that the run waits at a step, then it falls silent and the server reports it offline.
class LostPrinter : public LoadersEndToEnd {
  protected:
    static constexpr vesktest::SioPlace kPrinter{1, 0x11, 0x35};

    // Starts KIVFNT73 on a small font and takes the printer away once the download has begun.
    void StartAndLose() {
        hands_.emplace();  // once kivsim runs
        ASSERT_TRUE(hands_->ready());
        install_.writeFile("font/small.fnt", SmallFont());
        loader_.emplace(install_.program("KIVFNT73"),
                        std::vector<std::string>{"-P", "17", "-S", "1", "-F", "small.fnt"},
                        install_.environment());
        ASSERT_TRUE(loader_->started());
        ASSERT_TRUE(vesktest::eventually([&] { return LogSays("Erasing Impact Sector\n"); }, 30s)) << Log();
        // No answer of the printer arrives from now on. Once it has answered a status request after
        // this, the run waits at that step: one request is outstanding at a time.
        ASSERT_TRUE(hands_->setSioScript(kPrinter, {.loseAnswers = 1'000'000}));
        const auto before = hands_->querySioDevice(kPrinter);
        ASSERT_TRUE(before);
        ASSERT_TRUE(vesktest::eventually(
            [&] {
                const auto now = hands_->querySioDevice(kPrinter);
                return now && now->state.dataSent > before->state.dataSent;
            },
            30s));
        ASSERT_TRUE(hands_->setSioScript(kPrinter, {.silent = true}));
        ASSERT_TRUE(vesktest::eventually(
            [&] { return LogSays("7352 printer offline - waiting 60 s for it to come back\n"); }, 30s))
            << Log();
    }
    std::string Log() const { return install_.readFile("log/kivfnt73.log"); }
    bool LogSays(const char* line) const { return Log().find(line) != std::string::npos; }

    std::optional<vesktest::TerminalHands> hands_;
    std::optional<vesktest::OutputChild> loader_;
};

// Back within the online limit, the printer is opened anew and the download starts over and ends as
// every download does.
TEST_F(LostPrinter, Kivfnt73StartsOverWhenThePrinterIsBackInTime) {
    ASSERT_NO_FATAL_FAILURE(StartAndLose());
    ASSERT_TRUE(hands_->setSioScript(kPrinter, {}));
    const std::optional<int> status = loader_->waitExit(60s);
    const std::string log = Log();
    ASSERT_TRUE(status) << log;
    EXPECT_EQ(*status, 0) << log;
    ExpectLines(log, {"7352 printer back online - restarting download\n",
                      "Sending Reset printer command to mark end of download\n"});
    const size_t back = log.find("7352 printer back online");
    EXPECT_NE(log.find("Erasing Impact Sector\n", back), std::string::npos) << "the download starts over:\n"
                                                                            << log;
    EXPECT_EQ(log.find("errno"), std::string::npos) << log;
    EXPECT_EQ(loader_->err(), "");
}

// Away past the online limit (60 s), the run ends: the reason in the log and on standard error, and
// the exit status of a device lost.
TEST_F(LostPrinter, Kivfnt73EndsWithItsReasonWhenThePrinterStaysAway) {
    ASSERT_NO_FATAL_FAILURE(StartAndLose());
    const std::optional<int> status = loader_->waitExit(90s);
    const std::string log = Log();
    ASSERT_TRUE(status) << log;
    EXPECT_EQ(*status, 3) << log;
    ExpectLines(log, {"7352 printer not back online within 60 s - terminating download\n"});
    EXPECT_EQ(log.find("Sending Reset printer command"), std::string::npos) << log;
    EXPECT_EQ(loader_->err(),
              "KIVFNT73: the 7352 printer went offline during the download and was not back within 60 s\n");
}

// The log without the dates of its "Start:" and "End:" lines.
std::string WithoutDates(const std::string& log) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        if (line.rfind("Start:  ", 0) == 0 || line.rfind("End:  ", 0) == 0)
            line = line.substr(0, line.find(':') + 1) + "  DATE\n";
        out += line;
        at = end;
    }
    return out;
}

TEST_F(LoadersEndToEnd, KivfnvfdLoadsTheSampleFontIntoTheUsbCharacterGraphicDisplay) {
    vesktest::TerminalHands hands;
    ASSERT_TRUE(hands.ready());
    install_.writeFile("font/samplevfd.fnt", ReadSample("samplevfd.fnt"));
    std::string log;
    EXPECT_EQ(RunToEnd("KIVFNVFD", {"-P", "17", "-S", "8", "-F", "samplevfd.fnt"}, "kivfnvfd.log", log), 0u);
    EXPECT_EQ(WithoutDates(log),
              "Vesk download utility\n"
              "Start:  DATE\n\n"
              "Sending Write Mode command\n"
              "Erasing Font ROM Area\n"
              "Please wait... still downloading fonts ..  85 percent complete\n"
              "Please wait... still downloading fonts ..  100 percent complete\n"
              "Sending Reset command to mark end of download\n"
              "Device will be re-enumerated ..\n"
              "Font download complete without error\n"
              "End:  DATE\n\n");
    // The display kept the file's seven blocks, and restarted once.
    const std::string shown = hands.showUsb("apa");
    EXPECT_NE(shown.find("font memory closed erases 1 resets 1\nfont blocks 7 last 6 sum 0x"),
              std::string::npos)
        << shown;

    // -Z only erases the font area, and resets.
    EXPECT_EQ(RunToEnd("KIVFNVFD", {"-Z", "-S", "8", "-P", "17"}, "kivfnvfd.log", log), 0u);
    EXPECT_EQ(WithoutDates(log),
              "Vesk download utility\n"
              "Start:  DATE\n\n"
              "Sending Write Mode command\n"
              "Erasing Font ROM Area\n"
              "Sending Reset command to mark end of download\n"
              "Device will be re-enumerated ..\n"
              "Font download complete without error\n"
              "End:  DATE\n\n");
    EXPECT_NE(hands.showUsb("apa").find("font memory closed erases 2 resets 2\nfont blocks 0 last -1"),
              std::string::npos)
        << hands.showUsb("apa");
}

// No display at the port asked for: past its 30 s the run logs its not-online line at every tick and
// goes on waiting until it is stopped.
TEST_F(LoadersEndToEnd, KivfnvfdSaysTheDisplayIsNotOnlineAtEveryTickAndWaitsOn) {
    install_.writeFile("font/samplevfd.fnt", ReadSample("samplevfd.fnt"));
    vesktest::OutputChild loader(install_.program("KIVFNVFD"), {"-P", "18", "-S", "8", "-F", "samplevfd.fnt"},
                                 install_.environment());
    ASSERT_TRUE(loader.started());
    auto lines = [&] {
        const std::string log = install_.readFile("log/kivfnvfd.log");
        size_t count = 0;
        for (size_t at = 0; (at = log.find("VFD display not online\n", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    ASSERT_TRUE(vesktest::eventually([&] { return lines() >= 3; }, 60s))
        << install_.readFile("log/kivfnvfd.log");
    EXPECT_FALSE(loader.waitExit(200ms)) << "the run goes on";
    const size_t seen = lines();
    ASSERT_TRUE(vesktest::eventually([&] { return lines() > seen; }, 10s)) << "a line at every tick";
    loader.kill(SIGTERM);
    EXPECT_EQ(loader.waitExit(10s), std::optional<int>(0));
    // Stopped without loading: it says why on standard error.
    EXPECT_EQ(loader.err(), "KIVFNVFD: stopped while waiting for the device to come online\n");
    const std::string log = WithoutDates(install_.readFile("log/kivfnvfd.log"));
    EXPECT_EQ(log.rfind("Vesk download utility\nStart:  DATE\n\nVFD display not online\n", 0), 0u) << log;
    EXPECT_EQ(log.find("Sending"), std::string::npos) << log;
}

TEST_F(LoadersEndToEnd, KivfnvfdEndsWithTheErrorBoxWhenTheDisplayReportsAHardwareError) {
    vesktest::TerminalHands hands;
    ASSERT_TRUE(hands.ready());
    install_.writeFile("font/samplevfd.fnt", ReadSample("samplevfd.fnt"));
    // The first font block fails inside the display.
    ASSERT_TRUE(hands.failUsbCommands("apa", 1, 0xA8));
    std::string log;
    EXPECT_EQ(RunToEnd("KIVFNVFD", {"-P", "17", "-S", "8", "-F", "samplevfd.fnt"}, "kivfnvfd.log", log), 0u);
    EXPECT_EQ(WithoutDates(log),
              "Vesk download utility\n"
              "Start:  DATE\n\n"
              "Sending Write Mode command\n"
              "Erasing Font ROM Area\n"
              "Character/Graphic Display notified an internal H/W error.\n"
              "End:  DATE\n\n");
    // The erase went through, the failed block was not kept, and no reset followed.
    const std::string shown = hands.showUsb("apa");
    EXPECT_NE(shown.find("font memory open erases 1 resets 0\nfont blocks 0 last -1"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("commands 3 hardware errors 1 failing next 0 of 0xA8\n"), std::string::npos)
        << shown;
}

}  // namespace

namespace frame_test {

using namespace std::chrono_literals;

// The programs' start: their command lines, the one-instance lock and the stop signals, without a
// server.
TEST(LoaderPrograms, CommandLinesLockAndStop) {
    vesktest::ScratchInstall install{"KIVFNT73", "KIVFNTRJ", "KIVFNVFD"};
    auto run = [&](const char* program, std::vector<std::string> args, const char* log, std::string& text) {
        vesktest::Child child(install, program, std::move(args));
        uint32_t code = 99;
        EXPECT_TRUE(child.waitExit(20s, code));
        text = install.readFile(std::string("log/") + log);
        return code;
    };
    std::string log;
    EXPECT_EQ(run("KIVFNVFD", {"-N", "E", "-P", "17", "-S", "1", "-Z"}, "kivfnvfd.log", log), 1u);
    EXPECT_EQ(log.rfind("Error: Device Number is invalid .. (E)\n", 0), 0u) << log;
    // A bare -P is ignored, and the -S after it is taken: only the port is missing.
    EXPECT_EQ(run("KIVFNTRJ", {"-P", "-S", "1", "-F", "x.fnt"}, "kivfntrj.log", log), 1u);
    EXPECT_EQ(
        log.rfind("Error: option requires an argument -- (-P)\nError: Missing Port Number\nUsage: KIVFNTRJ",
                  0),
        0u)
        << log;
    EXPECT_EQ(run("KIVFNT73", {"-P", "17", "-S", "1"}, "kivfnt73.log", log), 1u) << "no file";
    EXPECT_EQ(run("KIVFNT73", {"-P", "17", "-K"}, "kivfnt73.log", log), 0u) << "an unknown option";
    EXPECT_EQ(log.rfind(": illegal option -- K\nUsage:  KIVFNT73", 0), 0u) << log;
    std::vector<std::string> many(20, "-Q");
    EXPECT_EQ(run("KIVFNT73", many, "kivfnt73.log", log), 1u) << "more than 19 arguments";
    EXPECT_EQ(run("KIVFNT73", {"-F", std::string(100, 'a')}, "kivfnt73.log", log), 1u)
        << "an argument over 99";

    // A FIFO in the font's place is refused at once instead of holding the run.
    std::filesystem::create_directories(install.root() / "font");
    ASSERT_EQ(::mkfifo((install.root() / "font" / "fifo.fnt").c_str(), 0600), 0);
    EXPECT_EQ(run("KIVFNT73", {"-P", "17", "-S", "1", "-F", "fifo.fnt"}, "kivfnt73.log", log), 0u);
    EXPECT_NE(log.find("Font file 'fifo.fnt' is not valid: not a plain file"), std::string::npos) << log;

    // Test mode waits at its first step; a second start meanwhile ends at once, writing no log; SIGTERM
    // stops the first cleanly.
    std::string oneCharacter;
    Record(oneCharacter, 0xF6, {0, 0, 0, 0x41, 1, 1, 0, 0, 0x7E});
    Record(oneCharacter, 0xFE, {});
    install.writeFile("font/sample73.fnt", oneCharacter);
    vesktest::Child first(install, "KIVFNT73", {"-P", "17", "-S", "1", "-T", "-F", "sample73.fnt"});
    ASSERT_TRUE(vesktest::eventually(
        [&] {
            return install.readFile("log/kivfnt73.log").find("Erasing Impact Sector") != std::string::npos;
        },
        20s));
    EXPECT_EQ(run("KIVFNT73", {"-P", "17", "-S", "1", "-T", "-F", "sample73.fnt"}, "kivfnt73.log", log), 0u);
    EXPECT_NE(log.find("Erasing Impact Sector"), std::string::npos) << "the first run's log stays";
    first.kill(SIGTERM);
    uint32_t code = 99;
    EXPECT_TRUE(first.waitExit(10s, code));
    EXPECT_EQ(code, 0u);
}

// --help and --version alone on the line are answered on standard output, before the one-instance lock
// and the log: the usage the log would show, as the old program wrote it, then the options the program
// takes with what each does; and the name with the system's version.
TEST(LoaderPrograms, AnswerHelpAndVersion) {
    vesktest::ScratchInstall install{"KIVFNT73", "KIVFLD73", "KIVFNTRJ", "KIVM7CLD", "KIVFNVFD"};
    const struct {
        const char* program;
        const char* usage;
        const char* version;
        std::vector<const char*> options;
    } cases[] = {
        {"KIVFNT73", loaders::kKivfnt73Usage, "KIVFNT73", {"-P ", "-S ", "-F ", "-T ", "-Q ", "-X ", "-? "}},
        {"KIVFLD73", loaders::kKivfld73Usage, "KIVfld73", {"-P ", "-S ", "-F ", "-T ", "-Q ", "-X ", "-? "}},
        {"KIVFNTRJ", loaders::kKivfntrjUsage, "KIVFNTRJ", {"-P ", "-S ", "-F ", "-T ", "-Q ", "-X ", "-? "}},
        {"KIVM7CLD",
         loaders::kKivm7cldUsage,
         "KIVM7CLD",
         {"-P ", "-S ", "-F ", "-C ", "-Q ", "-V ", "-X ", "-? "}},
        {"KIVFNVFD",
         loaders::kKivfnvfdUsage,
         "KIVFNVFD",
         {"-N ", "-P ", "-S ", "-F ", "-Z ", "-Q ", "-X ", "-? "}},
    };
    const std::string version(plat::CommandLine::systemVersion());
    for (const auto& c : cases) {
        const vesktest::Ran help =
            vesktest::runProgram(install.program(c.program), {"--help"}, install.environment(), 20s);
        EXPECT_EQ(help.status, 0) << c.program;
        EXPECT_EQ(help.out.rfind(c.usage, 0), 0u) << c.program << ":\n" << help.out;
        // Beneath the usage, every option the program takes with what it does.
        for (const char* option : c.options) {
            const std::string line = std::string("\n    ") + option;
            EXPECT_NE(help.out.find(line, help.out.find("Options (")), std::string::npos)
                << c.program << " " << option << ":\n"
                << help.out;
        }
        EXPECT_EQ(help.err, "") << c.program;
        const vesktest::Ran shown =
            vesktest::runProgram(install.program(c.program), {"--version"}, install.environment(), 20s);
        EXPECT_EQ(shown.status, 0) << c.program;
        EXPECT_EQ(shown.out, std::string(c.version) + " (Vesk) " + version + "\n") << c.program;
    }
    EXPECT_FALSE(std::filesystem::exists(install.root() / "log" / "kivfnt73.log")) << "no run, no log";
}

// Whole logs of runs that end before a device is reached (no server here): the files refused, each
// with the lines its program gives, and the client initialisation that fails, said on standard error.
TEST(LoaderPrograms, WholeLogsOfRunsThatEndBeforeTheDevice) {
    vesktest::ScratchInstall install{"KIVM7CLD", "KIVFLD73", "KIVFNVFD", "KIVFNTRJ", "KIVFNT73"};
    install.writeFile("font/one.fon", "width 12\n0041AABB\n");
    install.writeFile("font/cut.fon", "width 12\nheight 16\n0041" + std::string(24, 'A') + "\n");
    install.writeFile("font/level.fw", "EcLevel 22\nBootLevel 16\nDevType 3\nS9030000FC\n");
    install.writeFile("font/good.fw", "EcLevel 22\nBootLevel 16\nDevType 1\nS2050100FF00FA\n");
    std::string one;
    Record(one, 0xF6, {0, 0, 0, 0x41, 1, 1, 0, 0, 0x7E});
    install.writeFile("font/one.fnt", one);
    install.writeFile("font/noboot.fw", "EcLevel 22\nBoot 16\nDevType 2\n");
    install.writeFile("font/short.fnt", std::string(511, 'Z'));
    std::filesystem::create_directories(install.root() / "font" / "adir.fon");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* log;
        std::string expected;
        const char* stderrSays;
    };
    const std::string banner = "Vesk download utility\n";
    const std::vector<Case> cases = {
        {"KIVM7CLD",
         {"-P", "17", "-S", "1", "-F", "../font/one.fon"},
         "kivm7cld.log",
         "Reading the number of characters from '../font/one.fon'\n"
         "Total Characters = 1\n"
         "PosInitialize: errno = 337    (0x00000151)\n"
         "Initialization failed, errno=0x151 (337)\n",
         "KIVM7CLD: the device server is not running or cannot be reached (PosInitialize: errno = 337)\n"},
        {"KIVFNT73",
         {"-P", "17", "-S", "1", "-F", "one.fnt"},
         "kivfnt73.log",
         banner + "Font file found = one.fnt\nOpen font file 'one.fnt' for reading\n"
                  "PosInitialize: errno = 337    (0x00000151)\n",
         "KIVFNT73: the device server is not running or cannot be reached (PosInitialize: errno = 337)\n"},
        {"KIVFLD73",
         {"-P", "17", "-S", "1", "-F", "../font/good.fw"},
         "kivfld73.log",
         "file's EC Level is 0x22 and Boot Level is 0x16\n"
         "file's DevType is 0x01\n"
         "PosInitialize: errno = 337    (0x00000151)\n",
         "KIVfld73: the device server is not running or cannot be reached (PosInitialize: errno = 337)\n"},
        {"KIVM7CLD",
         {"-P", "17", "-S", "1", "-F", "../font/cut.fon"},
         "kivm7cld.log",
         "Reading the number of characters from '../font/cut.fon'\n"
         "Font file '../font/cut.fon' is not valid: "
         "a character of 12 pattern bytes where width 12 and height 16 take 24 on line 3\n",
         "not valid"},
        {"KIVM7CLD",
         {"-P", "17", "-S", "1", "-F", "none.fon"},
         "kivm7cld.log",
         "Reading the number of characters from 'none.fon'\n"
         "Could not open 'none.fon' for counting\n"
         "Initialization failed, errno=0x0 (0)\n",
         "KIVM7CLD: the font file 'none.fon' in "},
        {"KIVM7CLD",
         {"-P", "17", "-S", "1", "-F", "../font/adir.fon"},
         "kivm7cld.log",
         "Reading the number of characters from '../font/adir.fon'\n"
         "Font file '../font/adir.fon' is not valid: not a plain file\n",
         "not a plain file"},
        {"KIVFLD73",
         {"-P", "17", "-S", "1", "-F", "../font/level.fw"},
         "kivfld73.log",
         "file's EC Level is 0x22 and Boot Level is 0x16\n"
         "error reading firmware file (header may be invalid)\n",
         "header"},
        {"KIVFLD73",
         {"-P", "17", "-S", "1", "-F", "../font/noboot.fw"},
         "kivfld73.log",
         "file's DevType is 0x02\n"
         "error reading firmware file (header may be invalid)\n",
         "header"},
        {"KIVFNVFD",
         {"-P", "17", "-S", "8", "-F", "short.fnt"},
         "kivfnvfd.log",
         banner + "Start:  DATE\n\nCould not read 1st block of font file 'short.fnt' for reading\n",
         "first block"},
    };
    for (const Case& c : cases) {
        const vesktest::Ran ran =
            vesktest::runProgram(install.program(c.program), c.args, install.environment(), 30s);
        const std::string log = WithoutDates(install.readFile(std::string("log/") + c.log));
        EXPECT_EQ(ran.status, 0) << c.program;
        EXPECT_EQ(log, c.expected) << c.program << " " << c.args.back();
        EXPECT_NE(ran.err.find(c.stderrSays), std::string::npos) << c.program << " stderr: " << ran.err;
    }
}

// A wrong option is said on standard error as well as in the log, where the usage follows it; the
// programs keep their old exit status for it (0 after the usage).
TEST(LoaderPrograms, SayAWrongOptionOnStandardError) {
    vesktest::ScratchInstall install{"KIVFNT73", "KIVFLD73", "KIVFNTRJ", "KIVM7CLD", "KIVFNVFD"};
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* log;
        const char* logSays;
        const char* stderrSays;
    } cases[] = {
        {"KIVFNT73",
         {"-P", "17", "-K"},
         "kivfnt73.log",
         ": illegal option -- K\n",
         "KIVFNT73: illegal option -- K\n"},
        {"KIVFLD73",
         {"-S", "1", "-P"},
         "kivfld73.log",
         ": option requires an argument -- P\n",
         "KIVfld73: option requires an argument -- P\n"},
        {"KIVM7CLD", {"-k"}, "kivm7cld.log", ": illegal option -- k\n", "KIVM7CLD: illegal option -- k\n"},
        {"KIVFNTRJ",
         {"-K"},
         "kivfntrj.log",
         "Error: illegal option -- (-K)\n",
         "KIVFNTRJ: illegal option -- (-K)\n"},
        {"KIVFNVFD",
         {"-S", "8", "-F"},
         "kivfnvfd.log",
         "Error: option requires an argument -- (-F)\n",
         "KIVFNVFD: option requires an argument -- (-F)\n"},
    };
    for (const auto& c : cases) {
        const vesktest::Ran ran =
            vesktest::runProgram(install.program(c.program), c.args, install.environment(), 20s);
        const std::string log = install.readFile(std::string("log/") + c.log);
        EXPECT_EQ(ran.status, 0) << c.program;
        EXPECT_EQ(log.rfind(c.logSays, 0), 0u) << c.program << ":\n" << log;
        EXPECT_NE(log.find("Usage:"), std::string::npos) << c.program << ":\n" << log;
        EXPECT_EQ(ran.err.rfind(c.stderrSays, 0), 0u) << c.program << " stderr: " << ran.err;
        EXPECT_NE(ran.err.find("Usage:"), std::string::npos) << c.program << " stderr: " << ran.err;
        // Beneath the old usage, the options the program truly takes, -X and -? among them.
        const size_t options = ran.err.find("Options (", ran.err.find("Usage:"));
        EXPECT_NE(options, std::string::npos) << c.program << " stderr: " << ran.err;
        for (const char* option : {"\n    -X ", "\n    -? "})
            EXPECT_NE(ran.err.find(option, options), std::string::npos)
                << c.program << " stderr: " << ran.err;
        EXPECT_EQ(ran.out, "") << c.program;
    }
}

// The shared-memory objects of the one-instance locks this run's programs left behind.
std::vector<std::string> LocksLeft() {
    const char* ns = std::getenv("VESK_NAMESPACE");
    const std::string prefix =
        "vesk." + std::to_string(::getuid()) + (ns && *ns ? std::string("~") + ns : "") + ".";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > 7 && name.ends_with("_5FLOCK")) left.push_back(name);
    }
    return left;
}

// A font or firmware file that is not there is said on standard error in one form for all five
// programs, naming the file, the folder it was looked for in (the program's current directory: font/ or
// dll/) and why, as well as in the log (which keeps its old lines); the exit status stays 0, and the
// run leaves no lock object behind in shared memory.
TEST(LoaderPrograms, AMissingFontFileIsSaidOnStandardErrorAndLeavesNothingBehind) {
    vesktest::ScratchInstall install{"KIVFNT73", "KIVFNTRJ", "KIVFNVFD", "KIVFLD73", "KIVM7CLD"};
    std::filesystem::create_directories(install.root() / "font");
    std::filesystem::create_directories(install.root() / "dll");
    const struct {
        const char* program;
        const char* name;
        const char* log;
        const char* logSays;
        const char* said;
    } cases[] = {
        {"KIVFNT73", "KIVFNT73", "kivfnt73.log",
         "Font file not found = none.fnt\n"
         "Check that the font file exists and is loaded in the \\pos\\bin directory\n",
         "font file 'none.fnt' in font"},
        {"KIVFNTRJ", "KIVFNTRJ", "kivfntrj.log", "Could not open font file 'none.fnt' for reading\n",
         "font file 'none.fnt' in font"},
        {"KIVFNVFD", "KIVFNVFD", "kivfnvfd.log", "Could not open font file 'none.fnt' for reading\n",
         "font file 'none.fnt' in font"},
        {"KIVFLD73", "KIVfld73", "kivfld73.log", "file not found\n", "firmware file 'none.fnt' in dll"},
        {"KIVM7CLD", "KIVM7CLD", "kivm7cld.log", "Could not open 'none.fnt' for counting\n",
         "font file 'none.fnt' in dll"},
    };
    for (const auto& c : cases) {
        const vesktest::Ran ran =
            vesktest::runProgram(install.program(c.program), {"-P", "17", "-S", "1", "-F", "none.fnt"},
                                 install.environment(), 20s);
        const std::string log = install.readFile(std::string("log/") + c.log);
        EXPECT_EQ(ran.status, 0) << c.program;
        EXPECT_NE(log.find(c.logSays), std::string::npos) << c.program << ":\n" << log;
        const std::string said(c.said);
        const std::string folder = said.substr(said.rfind(' ') + 1);
        EXPECT_EQ(ran.err, std::string(c.name) + ": the " + said.substr(0, said.rfind(' ') + 1) +
                               std::filesystem::canonical(install.root() / folder).string() + ": not found\n")
            << c.program;
        EXPECT_EQ(LocksLeft(), std::vector<std::string>{}) << c.program;
    }
    // Neither does a run that ends at its command line.
    EXPECT_EQ(
        vesktest::runProgram(install.program("KIVFLD73"), {"-P", "17"}, install.environment(), 20s).status,
        1);
    EXPECT_EQ(LocksLeft(), std::vector<std::string>{});
}

// A font file that is there but not the user's to read (a store user's run, the file root's with mode
// 0600) is found and then cannot be opened: KIVFNT73 says both in its log, and why on standard error.
TEST(LoaderPrograms, Kivfnt73FindsAFontFileItMayNotReadAndSaysItCannotOpenIt) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty()) GTEST_SKIP() << why;
    namespace fs = std::filesystem;
    constexpr uid_t kStoreUser = 65531;
    vesktest::ScratchInstall install{"KIVFNT73"};
    std::string one;
    Record(one, 0xF6, {0, 0, 0, 0x41, 1, 1, 0, 0, 0x7E});
    install.writeFile("font/secret.fnt", one);
    fs::permissions(install.root() / "font" / "secret.fnt", fs::perms::owner_read | fs::perms::owner_write);
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& dir : {install.root(), install.root() / "bin", install.root() / "font"})
        fs::permissions(dir, open);
    // The user's own log directory and runtime directory.
    ASSERT_EQ(::chown((install.root() / "log").c_str(), kStoreUser, kStoreUser), 0);
    std::string runtime = (fs::temp_directory_path() / "vesk-user-XXXXXX").string();
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    ASSERT_EQ(::chown(runtime.c_str(), kStoreUser, kStoreUser), 0);
    const vesktest::Ran ran = vesktest::runProgram(
        vesktest::kSetpriv,
        {"--reuid=" + std::to_string(kStoreUser), "--regid=" + std::to_string(kStoreUser), "--clear-groups",
         "--", install.program("KIVFNT73").string(), "-P", "17", "-S", "1", "-F", "secret.fnt"},
        vesktest::withRuntimeDirectory(install.environment(), runtime), 20s);
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(install.readFile("log/kivfnt73.log"),
              "Vesk download utility\n"
              "Font file found = secret.fnt\n"
              "Could not open font file 'secret.fnt' for reading\n");
    EXPECT_EQ(ran.err, "KIVFNT73: the font file 'secret.fnt' in " +
                           fs::canonical(install.root() / "font").string() +
                           ": cannot be opened: Permission denied\n");
}

// With -X KIVFNVFD traces its reading of the font file between the reader's entry and exit lines,
// also when the file cannot be opened.
TEST(LoaderPrograms, KivfnvfdTracesTheFontFileInsideItsReader) {
    vesktest::ScratchInstall install{"KIVFNVFD"};
    install.writeFile("font/samplevfd.fnt", ReadSample("samplevfd.fnt"));
    const std::string head = "Vesk download utility\nStart:  DATE\n\n>readFontFile: enter\n";
    const struct {
        const char* file;
        std::string log;
    } cases[] = {
        // No server here: the client initialisation fails (quiet: without its lines) and the run ends.
        {"samplevfd.fnt", head + "    fileName=samplevfd.fnt\n"
                                 "    SendBlockNumber defined in File =7\n"
                                 "<readFontFile: exit rc=0\n"
                                 "End:  DATE\n\n"},
        {"none.fnt", head + "    fileName=none.fnt\n"
                            "Could not open font file 'none.fnt' for reading\n"
                            "<readFontFile: exit rc=-1\n"},
    };
    for (const auto& c : cases) {
        const vesktest::Ran ran = vesktest::runProgram(install.program("KIVFNVFD"),
                                                       {"-Q", "-X", "-P", "17", "-S", "8", "-F", c.file},
                                                       install.environment(), 20s);
        EXPECT_EQ(ran.status, 0) << c.file;
        EXPECT_EQ(WithoutDates(install.readFile("log/kivfnvfd.log")), c.log) << c.file;
    }
}

}  // namespace frame_test
