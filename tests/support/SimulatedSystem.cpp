/*
 * Drives the simulated system from a test. startKivsim and startServer spawn the two programs from
 * a ScratchInstall and wait until each can be reached: kivsim through its socket in the run
 * directory, the server through its window. stopServer ends the server with WM_CLOSE and prints
 * how it ended. TerminalHands opens kivsim's two control devices and turns each test action into
 * one deviceIoControl call: keys, swipes and SIO changes go on control_, USB-tree requests on
 * usbControl_. A device that is not open, or a failed call, comes back as false, nothing or an
 * empty string.
 */
#include "tests/support/SimulatedSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "contracts/UsbDeviceProtocol.h"
#include "core/requests/RequestEnvelope.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/process/ProcessControl.h"
#include "platform/ui/Ui.h"
#include "sim/control/SimControl.h"
#include "sim/usbtree/SimUsbControl.h"

namespace vesktest {

namespace {

plat::Hwnd serverWindow() {
    // The window is found by class and title, so any window with those names counts, not only the
    // one of the child started here.
    return plat::findWindow(kServerWindowClass, kServerWindowTitle);
}

}  // namespace

Child startKivsim(const ScratchInstall& install) {
    const std::filesystem::path socket = runRuntimeDirectory() / "kivsim.sock";
    std::error_code ignored;
    // A stale socket is removed first, so the wait below sees only the socket of the new kivsim.
    std::filesystem::remove(socket, ignored);
    Child kivsim(install, "kivsim",
                 {"--terminal", (install.root() / "bin/terminal.kiv").string(), "--state",
                  (install.root() / "state").string()});
    // Returning an empty Child destroys `kivsim`, which kills and reaps a kivsim that never came
    // up.
    if (!kivsim.started() || !eventually([&] { return std::filesystem::exists(socket); })) return Child();
    return kivsim;
}

Child startServer(const ScratchInstall& install) {
    Child server(install, "KIVCTRL");
    if (!server.started() || !eventually([] { return serverWindow() != 0; })) return Child();
    return server;
}

bool stopServer(Child& server, std::chrono::milliseconds limit) {
    const plat::Hwnd hwnd = serverWindow();
    // postMessage only queues the close; the wait below measures how long the server took to end.
    if (hwnd == 0 || !plat::postMessage(hwnd, plat::WM_CLOSE, 0, 0)) {
        std::fprintf(stderr, "stopServer: no KIVCTRL window to close\n");
        return false;
    }
    const auto posted = std::chrono::steady_clock::now();
    // Starting at 1 keeps a wait that timed out from reading as a clean exit.
    uint32_t code = 1;
    const bool ended = server.waitExit(limit, code);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted);
    // What went wrong is said, so that a failed stop tells a hang from a crash from a slow machine.
    if (!ended) {
        std::fprintf(stderr, "stopServer: KIVCTRL (pid %d) still ran %lld ms after WM_CLOSE\n",
                     static_cast<int>(server.pid()), static_cast<long long>(took.count()));
    } else if ((code & plat::kExitCodeSignalled) != 0 && code != plat::kExitCodeUnknown) {
        std::fprintf(stderr, "stopServer: KIVCTRL was ended by signal %u %lld ms after WM_CLOSE\n",
                     code & ~plat::kExitCodeSignalled, static_cast<long long>(took.count()));
    } else if (code != 0) {
        std::fprintf(stderr, "stopServer: KIVCTRL exited with %u %lld ms after WM_CLOSE\n", code,
                     static_cast<long long>(took.count()));
    }
    // Move-assignment swaps the old server into the temporary, whose destructor kills and reaps it
    // if it still runs.
    server = Child();
    return ended && code == 0;
}

TerminalHands::TerminalHands() {
    // When there is no simulated terminal to connect to, neither handle opens and ready() stays
    // false.
    if (plat::connectSimulatedTerminal() != 0) return;
    // The "\\.\" prefix names the device. A failed open leaves the handle null, so every later
    // call on it returns false.
    if (plat::createFile(std::string("\\\\.\\") + simctl::kControlDevice,
                         plat::GENERIC_READ | plat::GENERIC_WRITE,
                         plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, control_) != 0)
        control_ = plat::kNullHandle;
    if (plat::createFile(std::string("\\\\.\\") + simusb::kControlDevice,
                         plat::GENERIC_READ | plat::GENERIC_WRITE,
                         plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, usbControl_) != 0)
        usbControl_ = plat::kNullHandle;
}

TerminalHands::~TerminalHands() {
    if (control_ != plat::kNullHandle) plat::closeHandle(control_);
    if (usbControl_ != plat::kNullHandle) plat::closeHandle(usbControl_);
}

bool TerminalHands::usbRequest(uint32_t code, std::string_view device, const std::vector<uint8_t>& extra,
                               std::string* text) {
    if (usbControl_ == plat::kNullHandle) return false;
    // The request is the device name ended by a NUL, then the extra bytes: device "kb" with extra
    // {5} gives 'k','b',0,5. An empty name sends just the NUL.
    std::vector<uint8_t> in(device.begin(), device.end());
    in.push_back(0);
    in.insert(in.end(), extra.begin(), extra.end());
    // The answer buffer has kMaxText bytes, and the byte count is clamped to it before the copy.
    std::string out(simusb::kMaxText, '\0');
    uint32_t bytes = 0;
    if (plat::deviceIoControl(usbControl_, code, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                              static_cast<uint32_t>(out.size()), &bytes, nullptr) != 0)
        return false;
    if (text != nullptr) *text = out.substr(0, std::min<size_t>(bytes, out.size()));
    return true;
}

bool TerminalHands::pressUsbKey(std::string_view device, uint8_t key, uint8_t shift) {
    // The insert below shifts every field right by one, matching the swipe layout: [0] interface
    // 0, [1] 0, [2] kKey, [3] key, [4] shift.
    std::vector<uint8_t> report(1 + usbdev::kKeyboardBytes, 0);
    report[1] = usbdev::kKey;
    report[2] = key;
    report[3] = shift;
    report.insert(report.begin(), 0);  // the keys interface
    return usbRequest(simusb::kSendInput, device, report);
}

bool TerminalHands::swipeUsbCard(std::string_view device, std::string_view tracks) {
    size_t at = 0;
    do {
        // Tracks go in pieces of at most kMaxSwipePiece bytes, and only the final piece carries
        // kSwipeLast. The do-while sends one empty last piece even when `tracks` is empty.
        const size_t n = std::min(usbdev::kMaxSwipePiece, tracks.size() - at);
        std::vector<uint8_t> report(1 + 1 + usbdev::kReaderBytes, 0);
        report[0] = 1;  // the card reader's interface
        report[2] = usbdev::kSwipe;
        report[3] = at + n >= tracks.size() ? usbdev::kSwipeLast : 0;
        report[4] = static_cast<uint8_t>(n);
        // Track bytes start at [5], after interface, zero byte, command, last flag and length.
        std::copy_n(tracks.begin() + static_cast<ptrdiff_t>(at), n, report.begin() + 5);
        // A refused piece stops the swipe; pieces already sent stay sent.
        if (!usbRequest(simusb::kSendInput, device, report)) return false;
        at += n;
    } while (at < tracks.size());
    return true;
}

bool TerminalHands::plugUsb(std::string_view device, bool plugged) {
    return usbRequest(plugged ? simusb::kPlug : simusb::kUnplug, device, {});
}

bool TerminalHands::scanLabel(std::string_view device, std::string_view label) {
    return usbRequest(simusb::kScanLabel, device, std::vector<uint8_t>(label.begin(), label.end()));
}

std::string TerminalHands::showUsb(std::string_view device) {
    std::string text;
    // When the request fails, `text` stays empty.
    usbRequest(simusb::kShow, device, {}, &text);
    return text;
}

bool TerminalHands::failUsbCommands(std::string_view device, uint32_t count, std::optional<uint8_t> command) {
    // The count goes in little-endian order: 300 becomes 0x2C, 0x01, 0x00, 0x00. The optional
    // command byte follows it.
    std::vector<uint8_t> extra = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                  static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    if (command) extra.push_back(*command);
    return usbRequest(simusb::kFailCommands, device, extra);
}

bool TerminalHands::pressKey(uint8_t key, uint8_t shift) {
    const simctl::InjectKey in{static_cast<uint8_t>(simctl::Keyboard::Planar), key, shift, 0};
    simctl::InjectResult out{};
    uint32_t bytes = 0;
    // The key counts only when the call succeeds and kivsim's outcome is not Ignored.
    return ready() &&
           plat::deviceIoControl(control_, simctl::kInjectKey, &in, sizeof in, &out, sizeof out, &bytes,
                                 nullptr) == 0 &&
           out.outcome != static_cast<uint32_t>(simctl::Outcome::Ignored);
}

bool TerminalHands::swipeCard(std::string_view tracks) {
    simctl::InjectSwipe in{};
    in.keyboard = static_cast<uint8_t>(simctl::Keyboard::Planar);
    // Tracks longer than the struct's text field are cut to fit it.
    in.length = static_cast<uint16_t>(std::min(tracks.size(), sizeof in.text));
    std::memcpy(in.text, tracks.data(), in.length);
    simctl::InjectResult out{};
    uint32_t bytes = 0;
    // The call passes 4 + length bytes, not the whole struct: the fields ahead of the text, then
    // only the text in use.
    return ready() && plat::deviceIoControl(control_, simctl::kInjectSwipe, &in, 4 + in.length, &out,
                                            sizeof out, &bytes, nullptr) == 0;
}

std::optional<simctl::SioOutcome> TerminalHands::sioChange(uint32_t code, const void* in, uint32_t inLength) {
    simctl::SioResult out{};
    uint32_t bytes = 0;
    if (!ready() ||
        plat::deviceIoControl(control_, code, in, inLength, &out, sizeof out, &bytes, nullptr) != 0)
        return std::nullopt;
    // The outcome is passed through as kivsim reported it; callers decide what counts as a change.
    return static_cast<simctl::SioOutcome>(out.outcome);
}

bool TerminalHands::pressSioKey(SioPlace at, uint8_t key, uint8_t shift) {
    const simctl::SioKey in{{at.card, at.port, at.address, 0}, key, shift, {}};
    // True whenever kivsim answered, whatever the outcome.
    return sioChange(simctl::kPressSioKey, &in, sizeof in).has_value();
}

bool TerminalHands::closeDrawer(SioPlace at) {
    const simctl::SioPlace in{at.card, at.port, at.address, 0};
    const auto outcome = sioChange(simctl::kCloseSioDrawer, &in, sizeof in);
    // Unchanged means the drawer was already closed, so this returns false.
    return outcome && *outcome != simctl::SioOutcome::Unchanged;
}

bool TerminalHands::setPrinterFlags(SioPlace at, uint8_t flags) {
    const simctl::SioPrinterFlags in{{at.card, at.port, at.address, 0}, flags, {}};
    const auto outcome = sioChange(simctl::kSetSioPrinterFlags, &in, sizeof in);
    return outcome && *outcome != simctl::SioOutcome::Unchanged;
}

bool TerminalHands::failPrinterUnits(SioPlace at, uint32_t units) {
    const simctl::SioPrinterFailures in{{at.card, at.port, at.address, 0}, units};
    return sioChange(simctl::kFailSioPrinterUnits, &in, sizeof in).has_value();
}

bool TerminalHands::setSioScript(SioPlace at, const sim::sio::LinkScript& script) {
    simctl::SioScript in{};
    in.place = {at.card, at.port, at.address, 0};
    // The script's two switches become flag bits; its remaining fields are copied one for one.
    in.flags = static_cast<uint8_t>((script.silent ? simctl::kScriptSilent : 0) |
                                    (script.dmAtStart ? simctl::kScriptDmAtStart : 0));
    in.ackDelayMs = script.ackDelayMs;
    in.loseHostFrames = script.loseHostFrames;
    in.loseAnswers = script.loseAnswers;
    in.duplicateAnswers = script.duplicateAnswers;
    in.corruptHostFrames = script.corruptHostFrames;
    in.resendMs = script.resendMs;
    return sioChange(simctl::kSetSioScript, &in, sizeof in).has_value();
}

std::optional<SioDeviceReport> TerminalHands::querySioDevice(SioPlace at, uint16_t printed) {
    // Asking for more than kMaxSioPrinted bytes returns nothing rather than clamping the request.
    if (!ready() || printed > simctl::kMaxSioPrinted) return std::nullopt;
    const simctl::SioQuery in{{at.card, at.port, at.address, 0}, printed, 0};
    // The buffer holds the state followed by up to `printed` bytes.
    std::vector<uint8_t> out(sizeof(simctl::SioDeviceState) + printed);
    uint32_t bytes = 0;
    if (plat::deviceIoControl(control_, simctl::kQuerySioDevice, &in, sizeof in, out.data(),
                              static_cast<uint32_t>(out.size()), &bytes, nullptr) != 0 ||
        bytes < sizeof(simctl::SioDeviceState))
        return std::nullopt;
    SioDeviceReport report;
    std::memcpy(&report.state, out.data(), sizeof report.state);
    // The copy takes whichever is smaller: the length the state reports, or the bytes actually
    // returned after it. If the state says 50 but 20 came, 20 are copied.
    const size_t length = std::min<size_t>(report.state.printedLength, bytes - sizeof report.state);
    report.printed.assign(out.begin() + sizeof report.state, out.begin() + sizeof report.state + length);
    return report;
}

}  // namespace vesktest
