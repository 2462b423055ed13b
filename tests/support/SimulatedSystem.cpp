#include "tests/support/SimulatedSystem.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/requests/RequestEnvelope.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/ui/Ui.h"
#include "sim/control/SimControl.h"

namespace vesktest {

namespace {

plat::Hwnd serverWindow() {
    return plat::findWindow(kServerWindowClass, kServerWindowTitle);
}

}  // namespace

Child startKivsim(const ScratchInstall& install) {
    const std::filesystem::path socket = runRuntimeDirectory() / "kivsim.sock";
    std::error_code ignored;
    std::filesystem::remove(socket, ignored);
    Child kivsim(install, "kivsim",
                 {"--terminal", (install.root() / "bin/terminal.kiv").string(), "--state",
                  (install.root() / "state").string()});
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
    if (hwnd == 0 || !plat::postMessage(hwnd, plat::WM_CLOSE, 0, 0)) return false;
    uint32_t code = 1;
    const bool ended = server.waitExit(limit, code);
    server = Child();
    return ended && code == 0;
}

TerminalHands::TerminalHands() {
    if (plat::connectSimulatedTerminal() != 0) return;
    if (plat::createFile(std::string("\\\\.\\") + simctl::kControlDevice,
                         plat::GENERIC_READ | plat::GENERIC_WRITE,
                         plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, control_) != 0)
        control_ = plat::kNullHandle;
}

TerminalHands::~TerminalHands() {
    if (control_ != plat::kNullHandle) plat::closeHandle(control_);
}

bool TerminalHands::pressKey(uint8_t key, uint8_t shift) {
    const simctl::InjectKey in{static_cast<uint8_t>(simctl::Keyboard::Planar), key, shift, 0};
    simctl::InjectResult out{};
    uint32_t bytes = 0;
    return ready() &&
           plat::deviceIoControl(control_, simctl::kInjectKey, &in, sizeof in, &out, sizeof out, &bytes,
                                 nullptr) == 0 &&
           out.outcome != static_cast<uint32_t>(simctl::Outcome::Ignored);
}

bool TerminalHands::swipeCard(std::string_view tracks) {
    simctl::InjectSwipe in{};
    in.keyboard = static_cast<uint8_t>(simctl::Keyboard::Planar);
    in.length = static_cast<uint16_t>(std::min(tracks.size(), sizeof in.text));
    std::memcpy(in.text, tracks.data(), in.length);
    simctl::InjectResult out{};
    uint32_t bytes = 0;
    return ready() && plat::deviceIoControl(control_, simctl::kInjectSwipe, &in, 4 + in.length, &out,
                                            sizeof out, &bytes, nullptr) == 0;
}

std::optional<simctl::SioOutcome> TerminalHands::sioChange(uint32_t code, const void* in, uint32_t inLength) {
    simctl::SioResult out{};
    uint32_t bytes = 0;
    if (!ready() ||
        plat::deviceIoControl(control_, code, in, inLength, &out, sizeof out, &bytes, nullptr) != 0)
        return std::nullopt;
    return static_cast<simctl::SioOutcome>(out.outcome);
}

bool TerminalHands::pressSioKey(SioPlace at, uint8_t key, uint8_t shift) {
    const simctl::SioKey in{{at.card, at.port, at.address, 0}, key, shift, {}};
    return sioChange(simctl::kPressSioKey, &in, sizeof in).has_value();
}

bool TerminalHands::closeDrawer(SioPlace at) {
    const simctl::SioPlace in{at.card, at.port, at.address, 0};
    const auto outcome = sioChange(simctl::kCloseSioDrawer, &in, sizeof in);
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
    if (!ready() || printed > simctl::kMaxSioPrinted) return std::nullopt;
    const simctl::SioQuery in{{at.card, at.port, at.address, 0}, printed, 0};
    std::vector<uint8_t> out(sizeof(simctl::SioDeviceState) + printed);
    uint32_t bytes = 0;
    if (plat::deviceIoControl(control_, simctl::kQuerySioDevice, &in, sizeof in, out.data(),
                              static_cast<uint32_t>(out.size()), &bytes, nullptr) != 0 ||
        bytes < sizeof(simctl::SioDeviceState))
        return std::nullopt;
    SioDeviceReport report;
    std::memcpy(&report.state, out.data(), sizeof report.state);
    const size_t length = std::min<size_t>(report.state.printedLength, bytes - sizeof report.state);
    report.printed.assign(out.begin() + sizeof report.state, out.begin() + sizeof report.state + length);
    return report;
}

}  // namespace vesktest
