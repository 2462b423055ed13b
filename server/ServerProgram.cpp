#include "server/ServerProgram.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/requests/RequestEnvelope.h"
#include "core/statuswindow/StatusWindow.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/WinError.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/process/StopSignalWatcher.h"
#include "platform/service/ServiceNotifier.h"
#include "platform/ui/Ui.h"
#include "platform/ui/view/DisplayView.h"
#include "server/DisplayStatusView.h"
#include "server/SenderIdentity.h"
#include "server/Server.h"
#include "server/ServerFlags.h"
#include "server/ServerMenu.h"
#include "server/ServerMessages.h"
#include "server/ServerPaths.h"
#include "server/ServerWindow.h"
#include "server/SingleInstanceLock.h"
#include "server/StaleSockets.h"
#include "server/StatusMirror.h"

namespace {

// How long a polling loop pauses when no message is there.
constexpr uint32_t kPollPauseMs = 100;

// The exit code of a server that could not start serving.
constexpr int kCannotServe = 1;

}  // namespace

int RunMessageLoop(bool poll) {
    plat::Msg msg;
    // Shift+Page Up and Down become the window's commands 256 and 257 (which do nothing).
    const auto dispatch = [&msg] {
        if (!plat::translateAccelerator(msg.hwnd, ServerAccelerators(), msg)) plat::dispatchMessage(msg);
    };
    // A WM_QUIT ends the loop only when the server's own user or root asked for it: anyone in the
    // group may post one to the window, and another user's would stop the server for everyone.
    const auto quits = [&msg] { return MayCommandTheServer(msg.senderPid, msg.senderUid); };
    if (!poll) {
        for (;;) {
            if (plat::getMessage(msg)) {
                dispatch();
            } else if (quits()) {
                return static_cast<int>(msg.wParam);
            }
        }
    }
    for (;;) {
        if (!plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) {
            plat::msgWaitForMultipleObjects({}, kPollPauseMs);
            continue;
        }
        if (msg.message != plat::WM_QUIT) {
            dispatch();
        } else if (quits()) {
            return static_cast<int>(msg.wParam);
        }
    }
}

int RunKivctrl() {
    // Before any thread exists, so that no thread but the watcher ever takes a stop signal.
    StopSignalWatcher::BlockStopSignals();
    ::signal(SIGPIPE, SIG_IGN);

    // A runtime directory we may not use: the program ends at once, since no client could reach it;
    // what is wrong with it is said, for it is a mistake of the set-up. Whenever the server cannot serve
    // it ends with a failure, so that a supervisor (Restart=on-failure) starts it again; only a second
    // server, with the first one serving, ends as after a stop.
    const std::filesystem::path runtime = plat::uiRuntimeDirectory();
    if (runtime.empty()) {
        const plat::RuntimeDirectoryRefusal refusal = plat::uiRuntimeDirectoryRefusal();
        std::fprintf(stderr, "KIVCTRL: the runtime directory is refused: %s %s\n", refusal.path.c_str(),
                     refusal.reason.c_str());
        return kCannotServe;
    }
    const SingleInstanceLock instance(runtime);
    // The lock is the directory owner's alone. Another user's process may not take it, but finds the
    // owner's server serving by its window: a second instance, as a lock it may not open said on the
    // system the server was written for.
    if (instance.AnotherInstanceRuns() ||
        (instance.state() == SingleInstanceLock::State::OwnersOnly &&
         plat::findWindowOfUser(kServerWindowClass, kServerWindowTitle, instance.owner()) != 0)) {
        std::fprintf(stderr, "KIVCTRL: another device server runs for %s; this one ends\n", runtime.c_str());
        return 0;
    }
    if (instance.state() != SingleInstanceLock::State::Held) {
        std::fprintf(stderr, "KIVCTRL: the instance lock %s %s; the server ends\n", instance.path().c_str(),
                     instance.reason().c_str());
        return kCannotServe;
    }
    StaleSockets::Remove(runtime, StaleSockets::WindowShareSetting());
    // The table of registered messages is ours (the directory owner's) from the start, there for the
    // processes of the group's members, which never make one; they cannot do without it otherwise.
    plat::openRegisteredMessages();

    const ServerPaths paths = ServerPaths::ForRoot(plat::installRoot());
    std::error_code ignored;
    std::filesystem::create_directory(paths.log, ignored);
    // Plug-in libraries and relative resource-file names resolve in the dll directory (without it the
    // server still runs; only relative names do not resolve).
    [[maybe_unused]] const int inDll = ::chdir(paths.dll.c_str());
    const ServerFlags flags = ReadFlagFiles(paths.root);
    ApplyDebugFlags(flags);

    // The communication and NVRAM drivers live in the simulated terminal when one runs; without it the
    // server runs with no driver. Said before the status window may take the screen.
    const uint32_t terminalError = plat::connectSimulatedTerminal();
    const bool simulated = terminalError == 0;
    if (!simulated) {
        if (terminalError == plat::ERROR_FILE_NOT_FOUND) {
            std::fputs("KIVCTRL: no simulated terminal (kivsim) runs", stderr);
        } else {
            std::fprintf(stderr, "KIVCTRL: the simulated terminal (kivsim) cannot be reached (error %u)",
                         terminalError);
        }
        std::fputs(": the server runs without drivers, so no device will appear\n", stderr);
    }

    // display.on shows the status window: on the display when there is one (DISPLAY, or VESK_VIEW=x11),
    // else on standard output.
    std::optional<StatusMirror> mirror;
    bool onDisplay = false;
    if (flags.display && plat::view::displayWanted()) {
        std::string why;
        onDisplay = plat::view::openDisplay(why);
        if (onDisplay) {
            setStatusWindowView(std::make_shared<DisplayStatusView>());
        } else {
            std::fprintf(stderr, "KIVCTRL: %s; the status window goes to standard output\n", why.c_str());
        }
    }
    if (flags.display && !onDisplay) mirror.emplace();

    if (const uint32_t error = RegisterServerWindowClass()) {
        if (mirror) mirror->finish();
        std::fprintf(stderr,
                     "KIVCTRL: the server window class cannot be registered (error %u); the server ends\n",
                     error);
        return kCannotServe;
    }
    Server server(paths, flags);
    server.SetStatusSeenOn(onDisplay ? kStatusOnDisplay : mirror ? kStatusOnOutput : 0);
    const plat::Hwnd window = CreateServerWindow(server);
    if (window == 0) {
        const uint32_t error = plat::getLastError();
        if (mirror) mirror->finish();
        std::fprintf(stderr, "KIVCTRL: the server window cannot be made (error %u); the server ends\n",
                     error);
        return kCannotServe;
    }
    if (simulated) server.terminalLoss().Watch(window);
    plat::ServiceNotifier::Ready();

    int exitCode = 0;
    int stopSignal = 0;
    {
        StopSignalWatcher watcher(window);
        exitCode = RunMessageLoop(flags.peekLoop);
        stopSignal = watcher.SignalTaken();
    }
    if (mirror) mirror->finish();
    if (onDisplay) {
        setStatusWindowView(nullptr);
        plat::view::closeDisplay();
    }
    if (stopSignal != 0) {
        std::fprintf(stderr, "KIVCTRL: stopped on SIG%s\n", ::sigabbrev_np(stopSignal));
    } else if (server.terminalLoss().Lost()) {
        std::fputs("KIVCTRL: stopped after losing the simulated terminal\n", stderr);
    } else if (!server.stopRequest().empty()) {
        std::fprintf(stderr, "KIVCTRL: stopped on %s\n", server.stopRequest().c_str());
    } else {
        std::fputs("KIVCTRL: stopped on its window's request\n", stderr);
    }
    if (server.subsystem().ThreadsLeftRunning()) {
        // A slot thread the stop gave up on, or a thread of a device kept for the clients, may still be
        // inside the library or a plug-in; leave without running the destructors it could meet (the
        // library's detach unloads the plug-ins).
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    if (simulated) plat::disconnectSimulatedTerminal();
    return exitCode;
}
