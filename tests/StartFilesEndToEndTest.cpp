// The files KIVCTRL and kivsim read as they start, each replaced by a FIFO nobody writes: neither program
// may hang on one. KIVCTRL starts (a FIFO counts as a missing file, or as a present flag file); kivsim
// starts or refuses with a word, and both do so within a second.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/ui/Ui.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;
using vesktest::ScratchInstall;

constexpr auto kStartBound = 1s;
constexpr auto kStopBound = 10s;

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

TEST(StartFiles, KivctrlStartsWithAFifoInPlaceOfEachFileItReads) {
    ScratchInstall install{"KIVCTRL"};
    install.writeSysLevel(2, 1, 3, "FIFO001");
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
        const Fifo fifo(install, c.fifo);
        ASSERT_TRUE(fifo.ok());
        Child server(install, "KIVCTRL");
        ASSERT_TRUE(server.started());
        EXPECT_TRUE(eventually([] { return serverWindow() != 0; }, kStartBound))
            << "no window within the bound";
        ASSERT_TRUE(eventually([] { return serverWindow() != 0; }));
        EXPECT_TRUE(vesktest::stopServer(server, kStopBound));
        if (c.debugOn) std::filesystem::remove(install.root() / "debug.on");
    }
}

TEST(StartFiles, KivsimStartsOrRefusesWithAFifoInPlaceOfEachFileItReads) {
    ScratchInstall install{"kivsim", "terminal.kiv"};
    const std::filesystem::path socket = vesktest::runRuntimeDirectory() / "kivsim.sock";
    for (const char* file : {"bin/terminal.kiv", "registry.dat"}) {
        SCOPED_TRACE(file);
        const Fifo fifo(install, file);
        ASSERT_TRUE(fifo.ok());
        std::filesystem::remove(socket);
        Child kivsim(install, "kivsim",
                     {"--terminal", (install.root() / "bin/terminal.kiv").string(), "--state",
                      (install.root() / "state").string()});
        ASSERT_TRUE(kivsim.started());
        uint32_t code = 0;
        bool ended = false;
        EXPECT_TRUE(eventually(
            [&] {
                ended = kivsim.waitExit(0ms, code);
                return ended || std::filesystem::exists(socket);
            },
            kStartBound))
            << "neither served nor refused within the bound";
        if (ended) {
            EXPECT_NE(code, 0u) << "a refusal is a failure";
        }
        // The terminal description is what kivsim plays: without one it cannot start.
        if (std::string(file) == "bin/terminal.kiv") {
            EXPECT_TRUE(ended);
        }
        kivsim.kill(SIGTERM);
        kivsim.waitExit(kStopBound, code);
    }
}

}  // namespace
