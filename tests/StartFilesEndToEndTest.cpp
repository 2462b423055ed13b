// The files KIVCTRL and kivsim read as they start, each replaced by a FIFO nobody writes: neither program
// may hang on one. KIVCTRL starts (a FIFO counts as a missing file, or as a present flag file); kivsim
// starts or refuses with a word, and both do so within a second of their usual start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/ui/Ui.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;
using vesktest::ScratchInstall;

constexpr auto kStartBound = 1s;
// Only a guard against a program that hangs: no case waits for it to pass.
constexpr auto kGuard = 10s;

// Puts a FIFO at `relative` below the root for as long as the object lives, and the file that was there
// back after it.
class Fifo {
  public:
    Fifo(const ScratchInstall& install, const std::filesystem::path& relative)
        : path_(install.root() / relative), saved_(path_.string() + ".saved") {
        std::error_code ec;
        std::filesystem::rename(path_, saved_, ec);
        kept_ = !ec;
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~Fifo() {
        std::filesystem::remove(path_);
        if (kept_) std::filesystem::rename(saved_, path_);
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    bool ok() const { return ok_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path saved_;
    bool kept_ = false;
    bool ok_ = false;
};

plat::Hwnd serverWindow() {
    return plat::findWindow("KIVCTRLWndClass", "KIVCTRL");
}

// How long a start takes to come to `done` (false: it did not within the guard).
template <typename Done>
std::optional<std::chrono::milliseconds> timeUntil(Done done) {
    const auto start = std::chrono::steady_clock::now();
    if (!eventually(done, kGuard)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// KIVCTRL's start to its window, and its stop.
std::optional<std::chrono::milliseconds> startAndStopKivctrl(const ScratchInstall& install) {
    Child server(install, "KIVCTRL");
    if (!server.started()) return std::nullopt;
    const auto took = timeUntil([] { return serverWindow() != 0; });
    EXPECT_TRUE(took && vesktest::stopServer(server, kGuard));
    return took;
}

// kivsim's start to serving its socket or ending; `ended` tells which, with its exit code.
std::optional<std::chrono::milliseconds> startAndStopKivsim(const ScratchInstall& install, bool& ended,
                                                            uint32_t& code) {
    const std::filesystem::path socket = vesktest::runRuntimeDirectory() / "kivsim.sock";
    std::filesystem::remove(socket);
    Child kivsim(install, "kivsim",
                 {"--terminal", (install.root() / "bin/terminal.kiv").string(), "--state",
                  (install.root() / "state").string()});
    if (!kivsim.started()) return std::nullopt;
    ended = false;
    const auto took = timeUntil([&] {
        ended = kivsim.waitExit(0ms, code);
        return ended || std::filesystem::exists(socket);
    });
    if (!ended) {
        kivsim.kill(SIGTERM);
        uint32_t stopped = 0;
        EXPECT_TRUE(kivsim.waitExit(kGuard, stopped));
    }
    return took;
}

TEST(StartFiles, KivctrlStartsWithAFifoInPlaceOfEachFileItReads) {
    ScratchInstall install{"KIVCTRL"};
    install.writeSysLevel(2, 1, 3, "FIFO001");
    // The bound is a second past a start with every file in order, timed in the same run.
    const auto usual = startAndStopKivctrl(install);
    ASSERT_TRUE(usual) << "KIVCTRL did not start with its files in order";
    struct Case {
        const char* fifo;
        const char* debugOn;  // debug.on's contents, when there is one
    };
    const Case cases[] = {
        {"syslevel.kiv", nullptr},
        {"display.on", nullptr},
        {"debug.on", nullptr},
        {"trace.on", nullptr},
        {"process.on", nullptr},
        {"peek.on", nullptr},
        // The debug file debug.on names (relative to the dll directory).
        {"log/debug.fifo", "../log/debug.fifo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        if (c.debugOn) install.writeFile("debug.on", c.debugOn);
        {
            const Fifo fifo(install, c.fifo);
            ASSERT_TRUE(fifo.ok());
            const auto took = startAndStopKivctrl(install);
            ASSERT_TRUE(took) << "no window";
            EXPECT_LE(*took, *usual + kStartBound);
        }
        if (c.debugOn) std::filesystem::remove(install.root() / "debug.on");
    }
}

TEST(StartFiles, KivsimStartsOrRefusesWithAFifoInPlaceOfEachFileItReads) {
    ScratchInstall install{"kivsim", "terminal.kiv"};
    bool ended = false;
    uint32_t code = 0;
    const auto usual = startAndStopKivsim(install, ended, code);
    ASSERT_TRUE(usual && !ended) << "kivsim did not start with its files in order";
    for (const char* file : {"bin/terminal.kiv", "registry.dat"}) {
        SCOPED_TRACE(file);
        const Fifo fifo(install, file);
        ASSERT_TRUE(fifo.ok());
        const auto took = startAndStopKivsim(install, ended, code);
        ASSERT_TRUE(took) << "neither served nor refused";
        EXPECT_LE(*took, *usual + kStartBound);
        if (ended) {
            EXPECT_NE(code, 0u) << "a refusal is a failure";
        }
        // The terminal description is what kivsim plays: without one it cannot start.
        if (std::string(file) == "bin/terminal.kiv") {
            EXPECT_TRUE(ended);
        }
    }
}

}  // namespace
