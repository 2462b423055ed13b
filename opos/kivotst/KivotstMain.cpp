// kivotst: the OPOS health check. Lists every OPOS device of the registry and runs the health test on
// the ones a person selects, through their control objects. It needs a display; SIGINT, SIGTERM and
// SIGHUP close its window as Exit does.

#include <cstdio>

#include "opos/kivotst/CKivotstApp.h"
#include "platform/base/CommandLine.h"
#include "platform/process/StopSignalWatcher.h"
#include "platform/ui/view/DisplayView.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "kivotst", "usage: kivotst\n",
    "The OPOS health check: lists the OPOS devices of the registry (HKEY_LOCAL_MACHINE\\SOFTWARE\\\n"
    "OLEforRetail\\ServiceOPOS) and opens, claims, enables and health-checks the selected ones through\n"
    "their control objects (\"OPOS.<class>\"), showing every step in the result tree. Needs a display.\n"
    "\n"
    "Exit status: 0 when the window was closed, 1 when there are no OPOS devices in the registry (no\n"
    "root key) or no display, 2 for a wrong command line.\n"};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv);
    for (int option; line.next(option);) {
    }
    if (line.exitStatus()) return *line.exitStatus();
    if (!line.operands().empty()) return line.refuse("no operands");

    // Blocked before any thread exists, so that every thread of the program leaves them to the watcher.
    StopSignalWatcher::BlockStopSignals();
    if (!plat::view::requireDisplay("kivotst")) return 1;
    kivotst::CKivotstApp app;
    const kivotst::CKivotstApp::Start start = app.InitInstance();
    std::fputs(app.NoDevicesNotice(start).c_str(), stderr);
    switch (start) {
        case kivotst::CKivotstApp::Start::kShown:
            break;
        case kivotst::CKivotstApp::Start::kNoDocument:
            plat::view::closeDisplay();
            return 1;
        case kivotst::CKivotstApp::Start::kNoWindow:
            std::fprintf(stderr, "kivotst: cannot make the main window\n");
            plat::view::closeDisplay();
            return 1;
    }
    int status = 0;
    {
        const StopSignalWatcher watcher(app.frame()->hwnd());
        status = app.Run();
    }
    app.ExitInstance();
    plat::view::closeDisplay();
    return status;
}
