// The simulated terminal in one process: the machine of a terminal description with its card
// firmware, the registry values its drivers read, the kernel layer with the drivers loaded, and the
// user-mode devices of the terminal (the POS keyboards' drivers and the control device KIVSIMCTL).
// kivsim serves it to other processes (KivsimServer); tests build it in-process and reach its devices
// through the device namespace (platform/nt/ScopedKernelDevices.h with deviceNames(), and
// plat::ScopedDeviceBackend for each of userDevices()).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/nt/Kernel.h"
#include "sim/drawer/PtyDrawer.h"
#include "sim/keyboard/PosKeyboard.h"
#include "sim/kivsim/SerialPortMapping.h"
#include "sim/kivsim/TerminalDescription.h"
#include "sim/machine/Machine.h"
#include "sim/sio/RecordingBehaviour.h"
#include "sim/sio/SioFirmware.h"
#include "sim/sio/devices/SioDeviceSet.h"
#include "sim/tracebuf/TraceBufferDevice.h"
#include "sim/usbtree/SimUsbTree.h"

namespace kivsim {

class TerminalHost {
  public:
    struct Options {
        // The cards act on their firmware's clock from the machine's poller thread, which sleeps until
        // a card is due (a self-test ending, an SIO firmware's poll pass or a device that wants to be
        // polled) or a card tells it of an earlier time: an SIO firmware polls its link and hands the
        // window back unasked only when it is serviced (kivsim). Off, the cards act only when the
        // caller polls the machine (tests). The thread ends with stop() or the host.
        bool poll = true;
        nt::Kernel::Options kernel;
        // The group the serial drawer's line is shared with (a shared runtime directory's), or none.
        std::optional<gid_t> serialDrawerGroup = std::nullopt;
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
    // "kivkbpos" when the description has those keyboards, "KIVCDUP" and "vkd" (the planar keyboard's
    // code-update driver and VxD) and "kivkbpos.vxd" with them, and "KIVSIMCTL" always; with a USB tree,
    // its HID bus, HID interfaces, control device "KIVSIMUSB", host controllers and hubs.
    struct UserDevice {
        std::string name;
        std::shared_ptr<plat::DeviceBackend> backend;
    };
    std::vector<UserDevice> userDevices() const;
    // The keyboards, null when the description has none.
    const std::shared_ptr<sim::PosKeyboard>& planarKeyboard() const { return planarKeyboard_; }
    const std::shared_ptr<sim::PosKeyboard>& usbKeyboard() const { return usbKeyboard_; }
    // The USB tree with its HID bus, null when the description has none; its names are among
    // userDevices().
    const std::shared_ptr<sim::SimUsbTree>& usbTree() const { return usbTree_; }
    // The SIO firmware of card `index` (the machine's order), null when it runs another.
    std::shared_ptr<sim::sio::SioFirmware> sioFirmware(size_t index) const;
    // What the link device at (port, address) of card `index` was sent, null when there is none or it
    // is not a recorder.
    std::shared_ptr<sim::sio::RecordingBehaviour> linkRecording(size_t index, uint8_t port,
                                                                uint8_t address) const;
    // Every device on the cards' links by (card index, port, address): the keyboards, displays,
    // printers and drawers with their link devices, and the hands on them that KIVSIMCTL lends out
    // (each services its card). Never null; empty once the host goes.
    const std::shared_ptr<sim::sio::SioDeviceSet>& sioDevices() const { return sioDevices_; }

    // The serial cash drawer behind its pseudo-terminal, null when the description has none. While the
    // host lives, "COM<port>" of the registry's serial ports names its slave (SerialPortMapping.h).
    const std::shared_ptr<sim::PtyDrawer>& serialDrawer() const { return serialDrawer_; }
    // Whether the serial drawer's port is mapped in the registry (not when the store is not in order).
    bool serialPortMapped() const { return serialPort_ != nullptr; }

    // The orderly end: stops the cards, unloads the drivers (no file may be open) and pushes every
    // NVRAM file to the disk. False with `error` when a driver would not unload or a flush failed.
    bool stop(std::string& error);

  private:
    TerminalHost() = default;
    // Gives card `index` the SIO firmware with its link devices.
    std::shared_ptr<sim::sio::SioFirmware> startSio(size_t index, const SioCardDescription& sio);

    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<nt::Kernel> kernel_;
    std::shared_ptr<sim::PosKeyboard> planarKeyboard_;
    std::shared_ptr<sim::PosKeyboard> usbKeyboard_;
    std::shared_ptr<plat::DeviceBackend> control_;
    // The communication driver's trace buffer, "\\.\KIVDCS.VXD".
    std::shared_ptr<sim::TraceBufferDevice> traceBuffer_ = std::make_shared<sim::TraceBufferDevice>();
    std::shared_ptr<sim::SimUsbTree> usbTree_;
    std::vector<std::shared_ptr<sim::sio::SioFirmware>> sioFirmware_;  // one per card
    // Shared with the control device, which may outlive the machine: cleared before the cards go.
    std::shared_ptr<sim::sio::SioDeviceSet> sioDevices_ = std::make_shared<sim::sio::SioDeviceSet>();
    std::shared_ptr<sim::PtyDrawer> serialDrawer_;
    std::unique_ptr<SerialPortMapping> serialPort_;  // removed before the drawer goes
};

}  // namespace kivsim
