// A whole 7352 font download as a person starts it: KIVFNT73 run as a process against KIVCTRL and
// kivsim's printer, from its start to its end after the printer's reset. The wall time of each run of a
// full font (256 single-byte characters of each head and 600 double-byte ones) beside the floor: the
// same program run with a font of no characters, which pays for the start, the open, the erases and
// the 16 status round trips (one step a 50 ms tick at best) but sends no character. Each run starts
// once the printer is back from the last run's reset, as a person would start the next. The floor is
// not faster than the full run: a step that sends only its status request waits for the printer's
// answer at the SIO link's idle pace, while block traffic keeps the link busy and brings the answers
// sooner, so the ratio says what a font's characters cost beside the program's fixed course. Both as the
// median over rounds of each round's median and 99th percentile, with their ratios; then the printer commands
// per second of the full run. A small harness rather than Google Benchmark, since it runs processes.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RoundFigures.h"
#include "contracts/SioDeviceProtocol.h"
#include "loaders/common/TaggedFont.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void Record(std::string& file, uint16_t tag, const std::vector<uint8_t>& payload) {
    const char header[] = {static_cast<char>(tag), static_cast<char>(tag >> 8),
                           static_cast<char>(payload.size()), static_cast<char>(payload.size() >> 8)};
    file.append(header, sizeof header);
    file.append(payload.begin(), payload.end());
}

std::string Font(int sbcs, int dbcs) {
    std::string file;
    Record(file, 0xEF, {12, 0});
    Record(file, 0xF0, {24, 0});
    Record(file, 0xF1, {9, 0});
    Record(file, 0xF2, {9, 0});
    Record(file, 0xEC, {0x52, 0x03});
    Record(file, 0xED, {0x81, 0x9F});
    auto character = [](uint8_t first, uint8_t code) {
        std::vector<uint8_t> p(80 + 18, static_cast<uint8_t>(code * 7));
        p[2] = first;
        p[3] = code;
        p[4] = 1;
        p[5] = 72;
        p[6] = 1;
        p[7] = 18;
        return p;
    };
    for (int c = 0; c < sbcs; ++c) Record(file, 0xF6, character(0, static_cast<uint8_t>(c)));
    for (int c = 0; c < dbcs; ++c)
        Record(file, 0xF5, character(static_cast<uint8_t>(0x81 + c / 256), static_cast<uint8_t>(c)));
    Record(file, 0xFE, {});
    return file;
}

// The printer commands a run of `font` writes: the blocks, each step's own commands and status requests.
size_t Commands(const std::string& font) {
    std::string error;
    const auto parsed = loaders::ParseTaggedFont({reinterpret_cast<const uint8_t*>(font.data()), font.size()},
                                                 loaders::FontTags::P7352, error);
    if (!parsed) return 0;
    const uint8_t header[] = {0xFE, 0x1B, 0x26, 0x01};
    const uint8_t dbcsHeader[] = {0xFE, 0x1B, 0x28, 0x00};
    size_t blocks = loaders::SbcsBlocks(parsed->sbcsThermal, header, 1000).size() +
                    loaders::SbcsBlocks(parsed->sbcsImpact, header, 1000).size() +
                    loaders::DbcsBlocks(parsed->dbcsThermal, dbcsHeader, 1000).size() +
                    loaders::DbcsBlocks(parsed->dbcsImpact, dbcsHeader, 1000).size();
    return blocks + 15 /* status requests */ + 3 /* erases */ + 2 /* metrics */ + 2 /* vectors */ +
           2 /* vector sets */ + 1;
}

// One run of KIVFNT73 on `file` to its end, started once the printer is back from the last run's reset:
// milliseconds, negative when it failed.
double RunMs(const vesktest::ScratchInstall& install, vesktest::TerminalHands& hands, const char* file) {
    const bool back = vesktest::eventually(
        [&] {
            const auto report = hands.querySioDevice({1, 0x11, 0x35});
            return report && report->state.connected == 1 && report->state.identified == 1;
        },
        30s);
    if (!back) return -1;
    const auto begin = Clock::now();
    vesktest::Child loader(install, "KIVFNT73", {"-P", "17", "-S", "1", "-Q", "-F", file});
    uint32_t code = 99;
    if (!loader.waitExit(120s, code) || code != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

}  // namespace

int main() {
    vesktest::ScratchInstall install{"KIVCTRL", "kivsim", "KIVFNT73", "terminal.kiv"};
    std::string terminal = install.readFile("bin/terminal.kiv");
    terminal += "card1.sioSelfTestMs: 100\n";
    install.writeFile("bin/terminal.kiv", terminal);
    const std::string full = Font(256, 600);
    install.writeFile("font/full.fnt", full);
    install.writeFile("font/empty.fnt", Font(0, 0));

    vesktest::Child kivsim = vesktest::startKivsim(install);
    vesktest::Child server = vesktest::startServer(install);
    if (!kivsim.started() || !server.started()) {
        std::fprintf(stderr, "kivsim or KIVCTRL did not start\n");
        return 1;
    }
    vesktest::TerminalHands hands;
    // The first run waits for the printer to come online; it is not counted.
    if (!hands.ready() || RunMs(install, hands, "empty.fnt") < 0) {
        std::fprintf(stderr, "the warm-up download failed\n");
        return 1;
    }
    constexpr int kRounds = 5;
    constexpr int kRunsPerRound = 3;
    RoundFigures download, floor;
    double fullMs = 0;
    int fullRuns = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kRunsPerRound; ++i) {
            const double whole = RunMs(install, hands, "full.fnt");
            const double empty = RunMs(install, hands, "empty.fnt");
            if (empty < 0 || whole < 0) {
                std::fprintf(stderr, "a download failed\n");
                return 1;
            }
            floor.add(empty * 1000);
            download.add(whole * 1000);
            fullMs += whole;
            ++fullRuns;
        }
        download.endRound();
        floor.endRound();
    }
    RoundFigures::print("font download (floor: empty font)", download, floor);
    const size_t commands = Commands(full);
    const double seconds = fullMs / fullRuns / 1000;
    std::printf("full font: %zu bytes, %zu printer commands, %.2f s a run, %.0f commands/s, %.0f KiB/s\n",
                full.size(), commands, seconds, commands / seconds, full.size() / 1024.0 / seconds);
    vesktest::stopServer(server, 10s);
    return 0;
}
