#include "server/ServerProgram.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "core/StatusWindow.h"
#include "core/TextStatusView.h"
#include "platform/base/InstallRoot.h"
#include "platform/ui/Ui.h"
#include "server/Server.h"
#include "server/ServerFlags.h"
#include "server/ServerPaths.h"
#include "server/ServerWindow.h"
#include "server/ServiceNotifier.h"
#include "server/SingleInstanceLock.h"
#include "server/StaleSockets.h"
#include "server/StopSignalWatcher.h"
#include "sim/host/SimulatedTerminal.h"

namespace {

// How long a polling loop pauses when no message is there.
constexpr uint32_t kPollPauseMs = 100;

// The terminal's size for the status text; 80 x 25 when it is not a terminal.
void TerminalSize(int& columns, int& rows) {
    columns = 80;
    rows = 25;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
}

}  // namespace

int RunMessageLoop(bool poll) {
    plat::Msg msg;
    if (!poll) {
        while (plat::getMessage(msg)) plat::dispatchMessage(msg);
        return static_cast<int>(msg.wParam);
    }
    for (;;) {
        if (!plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) {
            plat::msgWaitForMultipleObjects({}, kPollPauseMs);
            continue;
        }
        if (msg.message == plat::WM_QUIT) return static_cast<int>(msg.wParam);
        plat::dispatchMessage(msg);
    }
}

int RunKivctrl() {
    // Before any thread exists, so that no thread but the watcher ever takes a stop signal.
    StopSignalWatcher::BlockStopSignals();
    ::signal(SIGPIPE, SIG_IGN);

    // A runtime directory we may not use counts as another server's, as an instance lock we may not
    // open does: the program ends at once.
    const std::filesystem::path runtime = plat::uiRuntimeDirectory();
    if (runtime.empty()) return 0;
    const SingleInstanceLock instance(runtime);
    if (instance.AnotherInstanceRuns()) return 0;
    StaleSockets::Remove(runtime);

    const ServerPaths paths = ServerPaths::ForRoot(plat::installRoot());
    std::error_code ignored;
    std::filesystem::create_directory(paths.log, ignored);
    // Plug-in libraries and relative resource-file names resolve in the dll directory (without it the
    // server still runs; only relative names do not resolve).
    [[maybe_unused]] const int inDll = ::chdir(paths.dll.c_str());
    const ServerFlags flags = ReadFlagFiles(paths.root);
    ApplyDebugFlags(flags);

    std::shared_ptr<StatusWindowView> view;
    if (flags.display) {
        int columns = 0, rows = 0;
        TerminalSize(columns, rows);
        view = std::make_shared<TextStatusView>(std::cout, columns, rows);
        setStatusWindowView(view);
    }

    // The communication and NVRAM drivers live in the simulated terminal when one runs; without it the
    // server runs with no driver.
    const bool simulated = plat::connectSimulatedTerminal() == 0;

    if (RegisterServerWindowClass() != 0) return 0;
    Server server(paths, flags);
    const plat::Hwnd window = CreateServerWindow(server);
    if (window == 0) return 0;
    if (simulated) server.terminalLoss().Watch(window);
    ServiceNotifier::Ready();

    int exitCode = 0;
    {
        StopSignalWatcher watcher(window);
        exitCode = RunMessageLoop(flags.peekLoop);
    }
    if (server.subsystem().ThreadsLeftRunning()) {
        // A slot thread the stop gave up on may still be inside the library; leave without running the
        // destructors it could meet.
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    if (simulated) plat::disconnectSimulatedTerminal();
    if (view) setStatusWindowView(nullptr);
    return exitCode;
}
