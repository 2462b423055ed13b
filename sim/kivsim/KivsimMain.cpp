// kivsim: plays the terminal. It builds the simulated machine of a terminal description, loads the
// communication and NVRAM drivers into the kernel layer on it, plays the POS keyboards' drivers and the
// control device KIVSIMCTL (sim/control/SimControl.h), and serves all their devices to the other
// processes over "kivsim.sock" in the runtime directory (platform/ui/transport/RuntimeDirectory.h); a process
// reaches them after plat::connectSimulatedTerminal() (platform/device/SimulatedTerminal.h).
// The serial cash drawer, when the description has one, answers behind a pseudo-terminal that kivsim
// maps as "COM<n>" in the install's registry for as long as it runs (SerialPortMapping.h). The line is
// kivsim's user's (mode 0600), and its runtime directory's group's too (0660) when that directory is
// shared with its group, as a server's is with the store users.
//
//   kivsim [--terminal FILE] [--state DIR]
//
// FILE is the terminal description (TerminalDescription.h), by default <install root>/bin/terminal.kiv;
// DIR holds the files that keep the terminal's NVRAM, by default <install root>/state (made when
// missing). "kivsim: ready" on standard output says the devices are served; under a service manager
// (NOTIFY_SOCKET set) READY=1 says the same, and STOPPING=1 that the stop began. SIGTERM, SIGINT or
// SIGHUP (a closed terminal) ends it in order (connections closed, drivers unloaded, NVRAM written back,
// the socket removed), with exit code 0; a description or start that fails is reported on standard
// error with exit code 1, a wrong command line with 2.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/KivsimWire.h"
#include "platform/base/CommandLine.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/service/ServiceNotifier.h"
#include "platform/ui/transport/InstanceLock.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "sim/kivsim/KivsimServer.h"
#include "sim/kivsim/TerminalDescription.h"
#include "sim/kivsim/TerminalHost.h"

namespace {

constexpr int kExitFailed = 1;

constexpr plat::CommandLine::Program kProgram{
    "kivsim", "usage: kivsim [--terminal FILE] [--state DIR]\n",
    "Plays the terminal: builds the simulated machine FILE describes, runs the communication and NVRAM\n"
    "drivers and the POS keyboards' drivers on it, and serves their devices and the control device\n"
    "KIVSIMCTL (see kivsimctl --help) to the processes of this user, through kivsim.sock in the runtime\n"
    "directory. \"kivsim: ready\" on standard output says the devices are served (and READY=1 to a\n"
    "service manager, when NOTIFY_SOCKET is set); SIGTERM, SIGINT or SIGHUP ends it in order.\n"
    "  --terminal FILE  the terminal description (default: <install root>/bin/terminal.kiv)\n"
    "  --state DIR      where the terminal's NVRAM is kept (default: <install root>/state)\n"
    "\n"
    "Exit status: 0 after a stop, 1 when the description or the start fails (the reason on standard\n"
    "error), 2 for a wrong command line.\n"};

constexpr option kOptions[] = {
    {"terminal", required_argument, nullptr, 't'},
    {"state", required_argument, nullptr, 's'},
};

int fail(const std::string& text) {
    std::fprintf(stderr, "kivsim: %s\n", text.c_str());
    return kExitFailed;
}

// A file descriptor closed at the end of its scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: the stop signals are taken from a signalfd by the main thread alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::filesystem::path terminal = plat::installRoot() / "bin" / "terminal.kiv";
    std::filesystem::path state = plat::installRoot() / "state";
    plat::CommandLine line(kProgram, argc, argv, "", kOptions);
    for (int option; line.next(option);) {
        const std::string_view value = line.argument();
        if (value.empty())
            return line.refuse(option == 't' ? "--terminal: the file name is empty"
                                             : "--state: the directory name is empty");
        (option == 't' ? terminal : state) = value;
    }
    if (line.exitStatus()) return *line.exitStatus();
    if (!line.operands().empty())
        return line.refuse(std::string("takes no operand: '") + line.operands()[0] + "'");
    std::error_code ec;
    state = std::filesystem::absolute(state, ec);
    if (ec) return fail("the state directory: " + ec.message());
    if (::mkdir(state.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make the state directory " + state.string() + ": " + std::strerror(errno));

    std::string error;
    const auto description = kivsim::readTerminalDescription(terminal, state, error);
    if (!description) return fail(terminal.string() + ": " + error);

    uint32_t dirError = 0;
    const std::filesystem::path& runtime = plat::ui::RuntimeDirectory::get(dirError);
    if (dirError != 0)
        return fail("the runtime directory is refused (error " + std::to_string(dirError) + ")");
    // One kivsim per runtime directory; the lock goes with the process, however it ends. It is the
    // directory owner's alone, so that no member of a shared directory's group can hold it.
    const plat::ui::InstanceLock lock(runtime, kivsim::wire::kLockName);
    if (lock.state() == plat::ui::InstanceLock::State::HeldElsewhere)
        return fail("another kivsim serves " + runtime.string());
    if (lock.state() != plat::ui::InstanceLock::State::Held)
        return fail("the lock " + lock.path().string() + " " + lock.reason());

    // A runtime directory shared with a group (the server's, which store users belong to) shares the
    // serial drawer's line with that group too, so their applications can open the drawer.
    kivsim::TerminalHost::Options options;
    if (struct stat st{}; ::stat(runtime.c_str(), &st) == 0 && (st.st_mode & S_IRWXG) == S_IRWXG)
        options.serialDrawerGroup = st.st_gid;
    auto host = kivsim::TerminalHost::start(*description, options, error);
    if (!host) return fail(error);
    int exitCode = 0;
    {
        // The user-mode devices are reached through this process's device namespace while served.
        kivsim::ServedConnection::Names names{host->deviceNames(), {}};
        std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> registered;
        for (const auto& device : host->userDevices()) {
            registered.push_back(std::make_unique<plat::ScopedDeviceBackend>(device.name, device.backend));
            if (registered.back()->result() != 0)
                return fail("cannot register " + device.name + ": error " +
                            std::to_string(registered.back()->result()));
            names.namespaced.push_back(device.name);
        }
        // A client takes at most kMaxNames names: a larger USB tree could never be reached.
        if (const size_t count = names.kernel.size() + names.namespaced.size();
            count > kivsim::wire::kMaxNames)
            return fail("the terminal serves " + std::to_string(count) + " device names, more than the " +
                        std::to_string(kivsim::wire::kMaxNames) +
                        " a client takes: describe fewer USB devices");
        kivsim::KivsimServer server(host->kernel(), std::move(names));
        const std::filesystem::path socketPath = runtime / kivsim::wire::kSocketName;
        if (!server.listen(socketPath, error)) return fail(error);
        const Fd stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
        if (stop.get() < 0) return fail(std::string("signalfd: ") + std::strerror(errno));

        std::string served;
        for (const std::string& name : host->deviceNames()) served += " " + name;
        for (const auto& device : host->userDevices()) served += " " + device.name;
        std::fprintf(stderr, "kivsim: serving%s at %s\n", served.c_str(), socketPath.c_str());
        if (const auto& drawer = host->serialDrawer(); drawer && host->serialPortMapped()) {
            std::fprintf(stderr, "kivsim: serial drawer COM%u at %s\n", description->serialDrawer.port,
                         drawer->devicePath().c_str());
        } else if (drawer) {
            std::fprintf(stderr, "kivsim: serial drawer at %s, not mapped to COM%u\n",
                         drawer->devicePath().c_str(), description->serialDrawer.port);
        }
        std::fputs("kivsim: ready\n", stdout);
        std::fflush(stdout);
        plat::ServiceNotifier::Ready();

        server.run(stop.get());
        plat::ServiceNotifier::Stopping();
        server.stop();
    }
    if (!host->stop(error)) exitCode = fail(error);
    host.reset();
    return exitCode;
}
