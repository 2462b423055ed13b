/*
 * Builds one simulated terminal and tears it down. start() works in a fixed order: it writes the
 * registry values, builds the machine, gives each card its firmware and loads the hosted drivers
 * into a kernel over that machine. It then adds the keyboards, the USB tree, the control device
 * and the serial drawer, and lets the cards see their start-up images once. stop() is the orderly
 * end: it unloads the drivers in reverse order and flushes each card's NVRAM. The destructor
 * releases the rest in an order that keeps callbacks from outliving the cards.
 */
#include "sim/kivsim/TerminalHost.h"

#include <cstdio>

#include "contracts/KeyboardRequests.h"
#include "contracts/TraceBufferRequests.h"
#include "platform/registry/Registry.h"
#include "sim/control/SimControl.h"
#include "sim/control/SimControlDevice.h"
#include "sim/kivsim/HostedDrivers.h"
#include "sim/kivsim/LoopbackCardFirmware.h"

namespace kivsim {

namespace {

// An NTSTATUS such as 0xC0000001 prints as "0xC0000001". Those ten characters plus the terminator
// fit in the 16-byte buffer.
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A store file that is not in order was said once by the registry itself, and is left for a person to
// mend: the terminal goes on without the value, as the drivers go on without what they would have read.
bool setRegistryString(const char* keyPath, const char* name, const std::string& value, std::string& error) {
    plat::Handle key = plat::kNullHandle;
    // The key is closed whether or not the set succeeded. If the key cannot be created, `result`
    // keeps the create error.
    uint32_t result = plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, keyPath, key);
    if (result == 0) {
        result = plat::regSetString(key, name, value);
        plat::regCloseKey(key);
    }
    if (result == plat::ERROR_REGISTRY_CORRUPT) return true;
    if (result != 0)
        error =
            std::string("cannot set \"") + name + "\" of " + keyPath + ": error " + std::to_string(result);
    return result == 0;
}

}  // namespace

std::unique_ptr<TerminalHost> TerminalHost::start(const TerminalDescription& description,
                                                  const Options& options, std::string& error) {
    // Both registry values are optional. They are written before any driver is loaded, and a
    // failure here ends start() before the machine exists.
    if (description.identifier &&
        !setRegistryString("HARDWARE\\DESCRIPTION\\SYSTEM", "Identifier", *description.identifier, error)) {
        return nullptr;
    }
    if (description.ioaddr && !setRegistryString("SOFTWARE\\ZUN\\Vesk", "Ioaddr", *description.ioaddr, error))
        return nullptr;

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<TerminalHost> host(new TerminalHost);
    std::string why;
    host->machine_ = sim::Machine::create(description.machine, &why);
    if (!host->machine_) {
        error = "the machine cannot be built: " + why;
        return nullptr;
    }
    // Sized to the card count so that sioFirmware(index) yields null for every card not running
    // SIO. The loop stops at the shorter of the cards and the description's firmware list. An SIO
    // card also needs its own entry in description.sio.
    host->sioFirmware_.resize(host->machine_->cardCount());
    for (size_t i = 0; i < host->machine_->cardCount() && i < description.firmware.size(); ++i) {
        if (description.firmware[i] == CardFirmwareModel::Loopback)
            host->machine_->card(i).setFirmware(std::make_shared<LoopbackCardFirmware>());
        if (description.firmware[i] == CardFirmwareModel::Sio && i < description.sio.size())
            host->sioFirmware_[i] = host->startSio(i, description.sio[i]);
    }
    host->kernel_ = std::make_unique<nt::Kernel>(*host->machine_, options.kernel);
    // Drivers load in table order. The first failure returns, and dropping `host` runs the
    // destructor over whatever was built so far.
    for (const HostedDriver& driver : kHostedDrivers) {
        const nt::NTSTATUS status =
            host->kernel_->loadDriver(driver.driverName, driver.entry, driver.serviceKey);
        if (!nt::NT_SUCCESS(status)) {
            error = std::string(driver.driverName) + " did not load: status " +
                    hex8(static_cast<uint32_t>(status));
            return nullptr;
        }
    }
    if (description.planarKeyboard.present)
        host->planarKeyboard_ = sim::PosKeyboard::create(description.planarKeyboard);
    if (description.usbKeyboard.present)
        host->usbKeyboard_ = sim::PosKeyboard::create(description.usbKeyboard);
    if (!description.usb.devices.empty()) host->usbTree_ = sim::SimUsbTree::build(description.usb);
    // The control device shares the keyboards, which may be null, and the link device set.
    auto control =
        std::make_shared<sim::SimControlDevice>(host->planarKeyboard_, host->usbKeyboard_, host->sioDevices_);
    // A pseudo-terminal named by an earlier run is never used again; this run maps its own.
    if (!SerialPortMapping::clearStale(error)) return nullptr;
    if (const SerialDrawerDescription& drawer = description.serialDrawer; drawer.present) {
        host->serialDrawer_ = std::make_shared<sim::PtyDrawer>(
            sim::SerialDrawerController(true, drawer.drawers == 2), options.serialDrawerGroup);
        if (!host->serialDrawer_->ok()) {
            error = "the serial drawer has no pseudo-terminal";
            return nullptr;
        }
        host->serialDrawer_->setDelayMs(drawer.delayMs);
        // Cleared so that a null mapping with an empty error can be told apart from a real
        // failure. In that case the terminal goes on with the port unmapped, and
        // serialPortMapped() reports false.
        error.clear();
        host->serialPort_ = SerialPortMapping::map(drawer.port, host->serialDrawer_->devicePath(), error);
        if (!host->serialPort_ && !error.empty()) return nullptr;
        control->setSerialDrawer(host->serialDrawer_, drawer.port);
    }
    // Moved in only once the drawer, if any, has been attached to it.
    host->control_ = std::move(control);
    // The drivers wrote the cards' start-up images through their mappings: the cards see them now, so
    // the terminal is settled when it is first used.
    host->machine_->poll();
    // Without the poller thread the cards act only when the caller polls the machine.
    if (options.poll) host->machine_->startPolling();
    return host;
}

std::shared_ptr<sim::sio::SioFirmware> TerminalHost::startSio(size_t index, const SioCardDescription& sio) {
    auto firmware = std::make_shared<sim::sio::SioFirmware>(sio.settings);
    for (const LinkDeviceDescription& d : sio.devices)
        firmware->attach(sioDevices_->add(index, d.port, d.address, d.model, d.script));
    sim::SioCard* card = &machine_->card(index);
    card->setFirmware(firmware);
    // A hand on a device (a key pressed) is news the card may hand back at once.
    sioDevices_->setService(index, [card] { card->service(); });
    return firmware;
}

std::shared_ptr<sim::sio::SioFirmware> TerminalHost::sioFirmware(size_t index) const {
    // Null for an index past the card count as well as for a card without SIO.
    return index < sioFirmware_.size() ? sioFirmware_[index] : nullptr;
}

std::shared_ptr<sim::sio::RecordingBehaviour> TerminalHost::linkRecording(size_t index, uint8_t port,
                                                                          uint8_t address) const {
    return sioDevices_->recording(index, port, address);
}

// Order matters here. The port mapping goes before the drawer is removed. The device set is
// cleared before the machine goes, because its service callbacks hold raw card pointers. The
// kernel, built over the machine, goes before the machine. machine_ is null when Machine::create
// failed.
TerminalHost::~TerminalHost() {
    serialPort_.reset();
    if (serialDrawer_) serialDrawer_->remove();
    sioDevices_->clear();
    if (machine_) machine_->stopPolling();
    kernel_.reset();
    machine_.reset();
}

std::vector<std::string> TerminalHost::deviceNames() const {
    std::vector<std::string> names;
    for (const HostedDriver& driver : kHostedDrivers) {
        // A driver is listed only while its user name resolves under the "\\.\" prefix.
        if (kernel_->nameResolves("\\\\.\\" + std::string(driver.userName)))
            names.emplace_back(driver.userName);
    }
    return names;
}

std::vector<TerminalHost::UserDevice> TerminalHost::userDevices() const {
    std::vector<UserDevice> devices;
    if (planarKeyboard_) devices.push_back({kbd::kPlanarKeyboardDevice, planarKeyboard_});
    if (usbKeyboard_) devices.push_back({kbd::kUsbKeyboardDevice, usbKeyboard_});
    // The keyboard set-up utility's other names: the code-update driver and the older platform's VxDs.
    using Name = sim::PosKeyboard::Name;
    if (planarKeyboard_)
        devices.push_back({kbd::kCodeUpdateDevice, planarKeyboard_->device(Name::CodeUpdate)});
    if (planarKeyboard_) devices.push_back({kbd::kSystemKeyboardVxd, planarKeyboard_->device(Name::Vxd)});
    if (usbKeyboard_) devices.push_back({kbd::kUsbKeyboardVxd, usbKeyboard_->device(Name::Vxd)});
    // The control device and the trace buffer are always listed, the others only when their
    // keyboard or USB tree exists.
    devices.push_back({simctl::kControlDevice, control_});
    devices.push_back({tracebuf::kDeviceName, traceBuffer_});
    if (usbTree_) {
        for (auto& [name, backend] : usbTree_->names()) devices.push_back({name, backend});
    }
    return devices;
}

bool TerminalHost::stop(std::string& error) {
    // Polling stops first so the cards do not act while drivers unload.
    machine_->stopPolling();
    bool ok = true;
    // Drivers unload in the reverse of the load order, skipping any that are not loaded. Only the
    // first failure is reported, and the rest are still attempted.
    for (auto it = kHostedDrivers.rbegin(); it != kHostedDrivers.rend(); ++it) {
        if (!kernel_->driverLoaded(it->driverName)) continue;
        const nt::NTSTATUS status = kernel_->unloadDriver(it->driverName);
        if (!nt::NT_SUCCESS(status) && ok) {
            error = std::string(it->driverName) + " did not unload: status " +
                    hex8(static_cast<uint32_t>(status));
            ok = false;
        }
    }
    // NVRAM is flushed for every card even after an unload failure. `error` keeps the first
    // failure of either kind.
    for (size_t i = 0; i < machine_->cardCount(); ++i) {
        sim::NvramStore* nvram = machine_->card(i).nvram();
        if (nvram != nullptr && !nvram->flush() && ok) {
            error = "the NVRAM file " + nvram->path() + " could not be written";
            ok = false;
        }
    }
    return ok;
}

}  // namespace kivsim
