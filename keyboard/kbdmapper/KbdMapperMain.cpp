// kbdmapper: records the scan codes of a POS keyboard's keys and maps each to a value, saved as
// KBDKMAP.DAT in the install tree's dll directory. A dialog program: it needs a display.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>

#include "keyboard/kbdmapper/KbdMapperApp.h"
#include "platform/base/CommandLine.h"
#include "platform/ui/Ui.h"
#include "platform/ui/view/DisplayView.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "kbdmapper", "usage: kbdmapper\n",
    "Maps the keys of a POS keyboard. \"Detect Keyboard\" lists the keyboards the device server (KIVCTRL)\n"
    "reports; \"Customize\" records the scan code of each key struck on the chosen keyboard (a POS keyboard\n"
    "through the server, the system keyboard through a keyboard hook while \"Record Key\" is on), and each\n"
    "can be given a mapping value in hexadecimal. \"Save File In\" writes KBDKMAP.DAT in the install tree's\n"
    "dll directory, read-only; its keys are listed again the next time.\n"
    "\n"
    "Needs an X display (DISPLAY). Exit status: 0 when the window was closed, 1 without a display or\n"
    "when the window could not be made.\n"};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv);
    for (int option; line.next(option);) {
    }
    if (line.exitStatus()) return *line.exitStatus();
    if (!line.operands().empty()) return line.refuse("takes no operands");

    // A stop signal ends the dialogs' loops as a quit would: the keyboard is closed, the hook removed and
    // the server told that this client is done. A handler may not post, so a thread of its own waits.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    if (!plat::view::requireDisplay("kbdmapper")) return 1;
    const uint32_t mainThread = plat::ensureMessageQueue();
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        const timespec slice{0, 100'000'000};
        while (!done.load()) {
            const int signal = sigtimedwait(&stops, nullptr, &slice);
            if (signal > 0) {
                std::fprintf(stderr, "kbdmapper: stopped by signal %d\n", signal);
                plat::postThreadMessage(mainThread, plat::WM_QUIT, 0, 0);
            }
        }
    });
    kbdmapper::KbdMapperApp app;
    const int status = app.Run();
    done.store(true);
    watcher.join();
    plat::view::closeDisplay();
    if (status != 0) std::fputs("kbdmapper: the main window could not be made\n", stderr);
    return status;
}
