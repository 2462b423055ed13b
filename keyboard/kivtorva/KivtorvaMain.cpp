// KIVTORVA and w98torva: the keyboard set-up run at boot (KeyboardSetup.h). The build is chosen when the
// program is compiled (KIVTORVA_BUILD). The whole command line is the profile's path, as the service
// launcher gives it: the program takes no options.
#include <sys/utsname.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "keyboard/kivtorva/KeyboardSetup.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/ui/Ui.h"

#ifndef KIVTORVA_BUILD
#define KIVTORVA_BUILD Win2000
#endif

namespace {

// The install root is the program's path less its last two parts, when that path is short enough.
constexpr size_t kMaxProgramPath = 118;

std::string installRootText() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string text = program.string();
    if (error || text.empty() || text.size() > kMaxProgramPath) return {};
    return plat::installRoot().string();
}

// The system's version from the kernel's release ("6.1.0-..." gives 6 and 1).
void systemVersion(int& major, int& minor) {
    utsname names{};
    major = minor = 0;
    if (uname(&names) == 0) std::sscanf(names.release, "%d.%d", &major, &minor);
}

}  // namespace

int main(int argc, char** argv) {
    // A stop signal closes the window as the system's own shutdown would: the code update's loop ends and
    // the keyboard is enabled again. A handler may not post, so a thread of its own waits for them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    torva::KeyboardSetup::Options options;
    options.build = torva::Build::KIVTORVA_BUILD;
    options.root = installRootText();
    // The old program's command line, on purpose, not platform/base/CommandLine.h's: the service launcher
    // and the stores' boot scripts give the profile's path as the whole line, a path with blanks in it
    // unquoted, so the arguments are joined back with one blank each; nothing is an option (a line that
    // starts with '-', --help and --version too, is a profile's path as well).
    for (int i = 1; i < argc; ++i) {
        if (i > 1) options.commandLine += ' ';
        options.commandLine += argv[i];
    }
    systemVersion(options.versionMajor, options.versionMinor);

    // The keyboard drivers live in the simulated terminal when one runs; without it none can be opened,
    // which the log tells as on a terminal whose drivers are missing.
    const bool simulated = plat::connectSimulatedTerminal() == 0;

    torva::KeyboardSetup setup(options);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        const timespec slice{0, 100'000'000};
        while (!done.load()) {
            if (sigtimedwait(&stops, nullptr, &slice) > 0) {
                const char* name = argc > 0 ? argv[0] : "KIVTORVA";
                std::fprintf(stderr, "%s: stopped by a signal\n", name);
                if (const plat::Hwnd hwnd = setup.window(); hwnd != 0)
                    plat::postMessage(hwnd, plat::WM_CLOSE, 0, 0);
            }
        }
    });
    const int exitCode = setup.run();
    done = true;
    watcher.join();
    if (simulated) plat::disconnectSimulatedTerminal();
    if (exitCode != 0) std::fprintf(stderr, "%s: a keyboard driver could not be opened\n", argv[0]);
    return exitCode;
}
