// A stand-in for a program the launcher starts, copied under the program's name: it appends
// "<name> <pid> <notify>" to launched.log beside it (<notify> is "notify" when NOTIFY_SOCKET reached it,
// else "-"), then ends, or waits to be killed when <name>.hang is there. With <name>.exit holding a
// number it ends at once with that status. Under the name KIVCTRL it plays the server: it makes the
// server's window in the runtime directory and runs until the window gets WM_CLOSE, noting
// "KIVCTRL closed" in the log, then ends with 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/requests/RequestEnvelope.h"
#include "platform/ui/Ui.h"

namespace {

std::filesystem::path gLog;

bool note(const std::string& line) {
    const int log = ::open(gLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const bool ok = log >= 0 && ::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (log >= 0) ::close(log);
    return ok;
}

int playServer() {
    const auto proc = [](plat::Hwnd h, uint32_t m, plat::WParam w, plat::LParam l) -> plat::LResult {
        if (m != plat::WM_CLOSE) return plat::defWindowProc(h, m, w, l);
        note("KIVCTRL closed 0\n");
        plat::postQuitMessage(0);
        return 0;
    };
    if (plat::registerClass(kServerWindowClass, proc, 4) != 0) return 3;
    if (plat::createWindow(kServerWindowClass, kServerWindowTitle, 0, 0, nullptr) == 0) return 4;
    plat::Msg msg;
    while (plat::getMessage(msg)) plat::dispatchMessage(msg);
    return 0;
}

}  // namespace

int main(int, char** argv) {
    const std::filesystem::path self = argv[0];
    const std::filesystem::path dir = self.parent_path();
    const std::string name = self.filename().string();
    gLog = dir / "launched.log";
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (!note(name + " " + std::to_string(::getpid()) + " " + (notify ? "notify" : "-") + "\n")) return 1;
    if (std::ifstream exit(dir / (name + ".exit")); exit) {
        int status = 0;
        exit >> status;
        return status;
    }
    if (std::filesystem::exists(dir / (name + ".hang"))) {
        for (;;) ::pause();
    }
    if (name == "KIVCTRL") return playServer();
    return 0;
}
