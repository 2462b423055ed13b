// The simulated terminal in one process: the machine of a terminal description with its card
// firmware, the registry values its drivers read, the kernel layer with the drivers loaded, and the
// user-mode devices of the terminal (the POS keyboards' drivers and the control device KIVSIMCTL).
// kivsim serves it to other processes (KivsimServer); tests build it in-process and reach its devices
// through the device namespace (platform/nt/ScopedKernelDevices.h with deviceNames(), and
// plat::ScopedDeviceBackend for each of userDevices()).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/nt/Kernel.h"
#include "sim/keyboard/PosKeyboard.h"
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

    // The devices played in user mode, under the names to register them with: "KIVKBD" and
    // "kivkbpos" when the description has those keyboards, and "KIVSIMCTL" always.
    struct UserDevice {
        std::string name;
        std::shared_ptr<plat::DeviceBackend> backend;
    };
    std::vector<UserDevice> userDevices() const;
    // The keyboards, null when the description has none.
    const std::shared_ptr<sim::PosKeyboard>& planarKeyboard() const { return planarKeyboard_; }
    const std::shared_ptr<sim::PosKeyboard>& usbKeyboard() const { return usbKeyboard_; }

    // The orderly end: stops the cards, unloads the drivers (no file may be open) and pushes every
    // NVRAM file to the disk. False with `error` when a driver would not unload or a flush failed.
    bool stop(std::string& error);

  private:
    TerminalHost() = default;

    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<nt::Kernel> kernel_;
    std::shared_ptr<sim::PosKeyboard> planarKeyboard_;
    std::shared_ptr<sim::PosKeyboard> usbKeyboard_;
    std::shared_ptr<plat::DeviceBackend> control_;
};

}  // namespace kivsim
