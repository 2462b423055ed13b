// The whole system as processes of a scratch tree: kivsim playing the terminal (bin/terminal.kiv),
// KIVCTRL against it, and the calling process as the hands at the terminal (keys and card swipes, and
// the devices on the SIO links, through kivsim's control device).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Handle.h"
#include "sim/control/SimControl.h"
#include "sim/sio/LinkScript.h"
#include "tests/support/ScratchInstall.h"

namespace vesktest {

// Starts kivsim on the tree's bin/terminal.kiv (state in <root>/state) and waits until it serves.
Child startKivsim(const ScratchInstall& install);
// Starts KIVCTRL and waits for its window; an unstarted Child when it did not come up.
Child startServer(const ScratchInstall& install);
// WM_CLOSE to the server window and a wait for the end: true when it ended with 0 within `limit`.
bool stopServer(Child& server, std::chrono::milliseconds limit);

// Where a device sits on an SIO link: the card as the terminal description numbers it (cardN), the
// port and the device's address.
struct SioPlace {
    uint8_t card = 1;
    uint8_t port = 0x11;
    uint8_t address = 0;
};

// What kivsim's control device reports of an SIO device (sim/control/SimControl.h).
struct SioDeviceReport {
    simctl::SioDeviceState state{};
    std::vector<uint8_t> printed;  // a printer's last bytes printed, as many as asked for and kept

    std::string text() const {
        return {reinterpret_cast<const char*>(state.text),
                std::min<size_t>(state.textLength, sizeof state.text)};
    }
};

// kivsim's control device, opened once per process (after kivsim runs).
class TerminalHands {
  public:
    TerminalHands();
    ~TerminalHands();
    TerminalHands(const TerminalHands&) = delete;
    TerminalHands& operator=(const TerminalHands&) = delete;

    bool ready() const { return control_ != plat::kNullHandle; }
    // A key on the planar keyboard; true when the driver took it (delivered or queued).
    bool pressKey(uint8_t key, uint8_t shift = 0);
    // A card drawn through the planar keyboard's reader.
    bool swipeCard(std::string_view tracks);

    // A key on the SIO keyboard at `at`; true when the keyboard took it (sent, or waiting until the host
    // asks who the keyboard is).
    bool pressSioKey(SioPlace at, uint8_t key, uint8_t shift = 0);
    // The SIO cash drawer at `at` closed by hand; true when it was open.
    bool closeDrawer(SioPlace at);
    // The SIO printer's paper and cover (siodev::kPaperOut, kCoverOpen); true when they changed.
    bool setPrinterFlags(SioPlace at, uint8_t flags);
    // The SIO printer refuses its next `units` download commands with a printer fault; true when taken.
    bool failPrinterUnits(SioPlace at, uint32_t units);
    // The SIO device at `at` with up to `printed` (at most simctl::kMaxSioPrinted) of the last bytes a
    // printer printed; nothing when kivsim refused.
    std::optional<SioDeviceReport> querySioDevice(SioPlace at, uint16_t printed = 0);
    // How the link of the SIO device at `at` misbehaves from now on.
    bool setSioScript(SioPlace at, const sim::sio::LinkScript& script);

    // The USB tree's devices, named as the terminal description names them (usb.NAME): a key on the
    // USB POS keyboard, a card through its reader, plugging in and out, and what "usb show" tells.
    bool pressUsbKey(std::string_view device, uint8_t key, uint8_t shift = 0);
    bool swipeUsbCard(std::string_view device, std::string_view tracks);
    bool plugUsb(std::string_view device, bool plugged);
    std::string showUsb(std::string_view device);
    // The barcode scanner `device` (empty: the first one) reads `label`; false when kivsim refused.
    bool scanLabel(std::string_view device, std::string_view label);
    // The character/graphic display's next `count` commands (those whose first byte is `command`, or
    // any) report a hardware error; true when taken.
    bool failUsbCommands(std::string_view device, uint32_t count, std::optional<uint8_t> command = {});

  private:
    // One SIO change: its outcome, or nothing when it was refused.
    std::optional<simctl::SioOutcome> sioChange(uint32_t code, const void* in, uint32_t inLength);

    bool usbRequest(uint32_t code, std::string_view device, const std::vector<uint8_t>& extra,
                    std::string* text = nullptr);

    plat::Handle control_ = plat::kNullHandle;
    plat::Handle usbControl_ = plat::kNullHandle;
};

}  // namespace vesktest
