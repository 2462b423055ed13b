// The simulated terminal in one process: the machine of a terminal description with its card
// firmware, the registry values its drivers read, and the kernel layer with the drivers loaded.
// kivsim serves it to other processes (KivsimServer); tests build it in-process and reach its devices
// through the device namespace (platform/nt/ScopedKernelDevices.h with deviceNames()).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/nt/Kernel.h"
#include "sim/kivsim/TerminalDescription.h"
#include "sim/machine/Machine.h"

namespace kivsim {

class TerminalHost {
  public:
    struct Options {
        // The cards act on their control bytes from a poller thread, as the drivers write through
        // their mappings (kivsim); off, they act only when the caller polls the machine (tests).
        bool poll = true;
        nt::Kernel::Options kernel;
    };

    // Writes the description's registry values, builds the machine, gives each card its firmware
    // model, loads the drivers and lets the cards see their start-up images once. Null with `error`.
    static std::unique_ptr<TerminalHost> start(const TerminalDescription& description, const Options& options,
                                               std::string& error);
    // Closes what is still open and unloads what is still loaded.
    ~TerminalHost();
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    sim::Machine& machine() { return *machine_; }
    nt::Kernel& kernel() { return *kernel_; }

    // The user-mode names ("KIVDCS", "KIVNVRAM") through which the loaded drivers' devices are reached.
    std::vector<std::string> deviceNames() const;

    // The orderly end: stops the cards, unloads the drivers (no file may be open) and pushes every
    // NVRAM file to the disk. False with `error` when a driver would not unload or a flush failed.
    bool stop(std::string& error);

  private:
    TerminalHost() = default;

    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<nt::Kernel> kernel_;
};

}  // namespace kivsim
