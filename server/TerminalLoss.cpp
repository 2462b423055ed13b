#include "server/TerminalLoss.h"

#include <cstdio>

#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/PDEV.h"
#include "core/os/ObjectLock.h"
#include "core/requests/PosStatus.h"
#include "core/requests/Process.h"
#include "core/slots/SlotLock.h"
#include "platform/base/Clock.h"
#include "platform/device/SimulatedTerminal.h"
#include "server/ServerMessages.h"
#include "server/ServerSubsystem.h"

namespace {

constexpr char kModule[] = "TerminalLoss.cpp, kivctrl, Vesk device server";

// Every device of every slot offline, one slot at a time under its lock, as the status display walks
// them; the offline message goes out only on the edge, so a device already offline is not announced
// again.
void TakeDevicesOffline(COMD& comd) {
    for (auto& slot : comd.slots) {
        if (!slot) continue;
        SlotLock lock(*slot);
        if (!lock.held()) continue;
        for (int at = slot->pdevs.start(); at == 0; at = slot->pdevs.fwd()) {
            auto* pdev = static_cast<PDEV*>(slot->pdevs.get());
            if (pdev == nullptr || pdev->deviceType == kSnifferDeviceClass) continue;
            pdev->NowNotConfirmed();
        }
    }
}

// Whether no application has a message left on its queue.
bool QueuesRead(COMD& comd) {
    ObjectLock<COMD> lock(comd);
    if (!lock.held()) return true;  // nothing to wait for that can be seen
    for (int at = comd.processList.start(); at == 0; at = comd.processList.fwd()) {
        auto* process = static_cast<Process*>(comd.processList.get());
        if (process == nullptr) continue;
        const MsgQueueInfo& queue = process->QueueInfo();
        if (queue.useQueue == 1 && queue.queue != nullptr && queue.queue->Count() > 0) return false;
    }
    return true;
}

}  // namespace

TerminalLoss::~TerminalLoss() {
    if (watching_) {
        plat::setSimulatedTerminalLostHandler({});
        plat::setSimulatedTerminalBreakingHandler({});
    }
}

void TerminalLoss::NoteBreak() {
    if (!broken_.exchange(true)) announcedAtBreak_.store(PDEV::OfflineAnnouncements());
}

void TerminalLoss::Watch(plat::Hwnd window) {
    watching_ = true;
    // Before any device can hear of the loss: the count starts here, or where the break is found.
    announcedAtBreak_.store(PDEV::OfflineAnnouncements());
    plat::setSimulatedTerminalBreakingHandler([this] { NoteBreak(); });
    plat::setSimulatedTerminalLostHandler(
        [window] { plat::postMessage(window, KIVCTRL_TERMINAL_LOST, 0, 0); });
    // Lost between the connect and now: nobody was told.
    if (plat::simulatedTerminalNames().empty()) plat::postMessage(window, KIVCTRL_TERMINAL_LOST, 0, 0);
}

bool TerminalLoss::OnLost(plat::Hwnd window) {
    if (stopping_ || lost_) return false;
    lost_ = true;
    subsystem_.WithSubsystem([&](COMD& comd) { TakeDevicesOffline(comd); });
    // Every device is offline now, and each was announced once: what the applications were told.
    const uint32_t wereOnline = PDEV::OfflineAnnouncements() - announcedAtBreak_.load();
    clErrorLog(kEventTerminalLost, POSERR_SYS_DEVICE_OFFLINE, wereOnline, kModule);
    std::fprintf(stderr,
                 "KIVCTRL: lost the simulated terminal (kivsim): %u devices went offline; stopping with "
                 "status %d so that kivsim and the server are started again\n",
                 wereOnline, kExitStatus);
    std::fflush(stderr);
    drainDeadline_ = plat::tickCount64() + kDrainLimitMs;
    if (DrainEnded()) return true;
    draining_ = true;
    plat::setTimer(window, kTerminalLossTimer, kDrainCheckMs);
    return false;
}

bool TerminalLoss::OnTimer(plat::Hwnd window) {
    if (stopping_ || !lost_ || !DrainEnded()) return false;
    draining_ = false;
    plat::killTimer(window, kTerminalLossTimer);
    return true;
}

void TerminalLoss::Stopping(plat::Hwnd window) {
    stopping_ = true;
    draining_ = false;
    if (lost_) plat::killTimer(window, kTerminalLossTimer);
}

bool TerminalLoss::DrainEnded() const {
    if (plat::tickCount64() >= drainDeadline_) return true;
    bool read = true;
    subsystem_.WithSubsystem([&](COMD& comd) { read = QueuesRead(comd); });
    return read;
}
