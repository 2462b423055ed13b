// The download programs end to end: kivsim plays the default terminal, whose SIO card has the 7352
// printer at 0x35 on port 0x11; KIVCTRL serves it through the printer's plug-in, and KIVFNT73 runs as
// a real process against it. The run's log is the program's own account of the download.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

    vesktest::ScratchInstall install_{"KIVCTRL", "kivsim", "KIVFNT73", "terminal.kiv"};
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

}  // namespace
