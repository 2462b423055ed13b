// KIVUPSBG: the UPS monitor the service launcher starts at boot (UpsMonitor.h). It reads no command-line
// arguments besides --help and --version; its exit code is the result of the last UPS open (0 or 1), 0
// when the terminal has no UPS.
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/base/CommandLine.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/SimulatedTerminal.h"
#include "ups/UpsMonitor.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "KIVUPSBG", "usage: KIVUPSBG\n",
    "Watches the terminal's USB UPS devices. An alarm of a UPS starts the UPS user interface\n"
    "(bin/kivupsui of the install tree) with the UPS's serial; a UPS that shuts down ends the program.\n"
    "A UPS plugged in later is watched ten seconds after it arrives.\n"};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv);
    for (int option; line.next(option);) {
    }
    if (line.exitStatus()) return *line.exitStatus();

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    // The HID devices are the simulated terminal's when one runs.
    const bool simulated = plat::connectSimulatedTerminal() == 0;

    UpsMonitor::Options options;
    options.uiProgram = plat::installRoot() / "bin" / "kivupsui";
    UpsMonitor monitor(options);

    std::atomic<bool> done{false};
    std::thread watcher([&] {
        const timespec slice{0, 100'000'000};
        while (!done.load()) {
            if (sigtimedwait(&stops, nullptr, &slice) > 0) {
                std::fprintf(stderr, "KIVUPSBG: stopped by a signal\n");
                monitor.Stop();
            }
        }
    });
    const int exitCode = monitor.Run();
    done = true;
    watcher.join();
    if (simulated) plat::disconnectSimulatedTerminal();
    return exitCode;
}
