/*
 * Serves the server window's messages. Each message first passes a sender check, then is handled
 * here, handed to the client transport or the subsystem, or passed to the status window's router
 * and at last to the default procedure. WM_CREATE starts the subsystem and two periodic timers. A
 * stop goes through NoteStopRequest and AskStop, which may defer to TerminalLoss, and ends in
 * Shutdown, which kills the timers, stops the subsystem and posts the quit message. The
 * trace-to-file state lives in the COMD record's trace options, which the Trace command, the trace
 * messages and the switches query all read or change.
 */
#include "server/Server.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/log/DebugPrint.h"
#include "core/log/Trace.h"
#include "core/log/clOptions.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"
#include "core/requests/WordHalves.h"
#include "core/statuswindow/StatusWindow.h"
#include "platform/service/ServiceNotifier.h"
#include "platform/shm/StaleObjects.h"
#include "server/SenderIdentity.h"
#include "server/ServerMessages.h"
#include "server/ServerOutput.h"
#include "server/ServerTexts.h"
#include "server/StaleSockets.h"
#include "server/StopRequest.h"
#include "server/SysLevel.h"

namespace {

// The trace-options bit that sends trace records to the file; the Trace command flips it and the
// switches query reports it.
constexpr uint16_t kTraceToFile = 0x0002;

// A command id is the low 16 bits of the wParam's low 32 bits; for example, 0x12345678 gives
// 0x5678.
uint16_t LowWord(uint64_t value) {
    return static_cast<uint16_t>(LowHalf(static_cast<uint32_t>(value)));
}

// What a member of the group may send or post: client requests, the question of the switches, the
// status display, and the question whether the session may end, which changes nothing.
bool OpenToEveryUser(uint32_t message, plat::WParam wParam) {
    switch (message) {
        case plat::WM_COPYDATA:
        case KIVCTRL_QUERY_SWITCHES:
        case plat::WM_QUERYENDSESSION:
            return true;
        case plat::WM_COMMAND:
            // Only the Status item is open; Exit, Verbose, Trace, Font and any other command still
            // need the server's own user or root.
            return LowWord(wParam) == IDM_STATUS;
        default:
            return false;
    }
}

// An unknown platform code still gets a trace line, the one for other platforms.
const char* PlatformLine(int platformCode) {
    switch (platformCode) {
        case kPlatformWindowsNT:
            return kTracePlatformNT;
        case kPlatformWin32s:
            return kTracePlatformWin32s;
        case kPlatformWindows9x:
            return kTracePlatform9x;
        default:
            return kTracePlatformOther;
    }
}

}  // namespace

Server::Server(ServerPaths paths, ServerFlags flags)
    : paths_(std::move(paths)),
      flags_(std::move(flags)),
      platformCode_(chQueryPlatform()),
      subsystem_(platformCode_),
      transport_(subsystem_),
      terminalLoss_(subsystem_),
      windowShare_(StaleSockets::WindowShareSetting()) {
    transport_.SetProcessDump(flags_.processDump);
}

Server::~Server() = default;

plat::LResult Server::WindowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                 plat::LParam lParam) {
    // Every user of the group may be served and see the status; anything else, which may stop the
    // server, switch its output or write into its window, only its own user or root may ask for. A
    // refused message is answered 0, so that a sender learns it was not taken.
    if (!OpenToEveryUser(message, wParam) && !SenderMayCommandTheServer()) return 0;
    switch (message) {
        case plat::WM_CREATE:
            return OnCreate(hwnd);
        case plat::WM_DESTROY:
            DestroyKIVWindowInfo(hwnd);
            // The window going away ends the loop with status 0, whereas Shutdown posts
            // TerminalLoss's status.
            plat::postQuitMessage(0);
            return 1;
        case plat::WM_CLOSE:
            // Noted before AskStop, so the stop line names Close unless an earlier request, such
            // as the Exit command's, was noted first.
            NoteStopRequest(StopAsked::Close);
            AskStop(hwnd);
            return 1;
        case plat::WM_QUERYENDSESSION:
            // Always agrees; whether the server stops is decided on WM_ENDSESSION.
            return 1;
        case plat::WM_ENDSESSION:
            // A log-off leaves the server running; only the end of the system stops it.
            if (platformCode_ != kPlatformWin32s && wParam != 0 &&
                (static_cast<uint32_t>(lParam) & ENDSESSION_LOGOFF) == 0) {
                NoteStopRequest(StopAsked::EndOfSession);
                AskStop(hwnd);
            }
            return 1;
        case plat::WM_POWER:
            // A suspend request is granted with 1; any other power event is only traced and
            // answered 0.
            if (wParam == PWR_SUSPENDREQUEST) return 1;
            ServerTrace(kTraceResumed);
            return 0;
        case plat::WM_COPYDATA:
            // The transport's answer to the client request becomes the message's result for the
            // sender.
            return transport_.OnCopyData(reinterpret_cast<const plat::CopyDataStruct*>(lParam));
        case plat::WM_CHAR:
            // Only the low byte of the character code reaches the status window.
            ProcessKIVWindowCharacter(hwnd, static_cast<unsigned char>(wParam & 0xFF));
            return 1;
        case plat::WM_COMMAND:
            // Every member gets here because OpenToEveryUser lets Status through. The server's own
            // user or root gets the table at once through OnCommand; any other sender goes through
            // the pacer.
            if (LowWord(wParam) == IDM_STATUS && !SenderMayCommandTheServer()) {
                MemberAsksStatus(hwnd);
                return 1;
            }
            OnCommand(hwnd, LowWord(wParam));
            return 1;
        case plat::WM_DEVICECHANGE:
            if (wParam == DBT_DEVICEARRIVAL) {
                // A device arrival wakes the USB slot's thread; other device events are only
                // answered.
                subsystem_.slotThreads().SignalSlot(COMD::kUsbSlot);
                ServerTrace(kTraceDeviceArrival);
            }
            return 1;
        case plat::WM_TIMER:
            if (wParam == kTerminalLossTimer) {
                // On each tick TerminalLoss decides whether the deferred stop is due.
                if (terminalLoss_.OnTimer(hwnd)) Shutdown(hwnd);
                return 0;
            }
            if (wParam == kClientWatchTimer) {
                transport_.EndDeadClients();
                return 0;
            }
            if (wParam == kMemberStatusTimer) {
                // When the pacer is due, the table is shown once and the timer stops. When it is
                // neither due nor waiting, nothing is pending and the timer stops without a table.
                // While it is still waiting, the timer keeps running.
                if (statusPacer_.Due()) {
                    plat::killTimer(hwnd, kMemberStatusTimer);
                    subsystem_.DisplayStatus();
                } else if (!statusPacer_.Waiting()) {
                    plat::killTimer(hwnd, kMemberStatusTimer);
                }
                return 0;
            }
            if (wParam == kObjectSweepTimer) {
                plat::removeStaleObjects();
                // What any user's dead processes left in the runtime directory, which only we may clear.
                if (const std::filesystem::path runtime = plat::uiRuntimeDirectory(); !runtime.empty())
                    StaleSockets::Remove(runtime, windowShare_);
                return 0;
            }
            // An unknown timer id falls through to the router and the default procedure.
            break;
        case KIVCTRL_TERMINAL_LOST:
            if (terminalLoss_.OnLost(hwnd)) Shutdown(hwnd);
            return 1;
        case KIVCTRL_SLOT_INTERRUPT:
            // Answers 1 only when the slot's interrupt was served with POS_SUCCESS.
            return subsystem_.ServiceInterrupt(static_cast<int>(wParam), 1) == POS_SUCCESS ? 1 : 0;
        case KIVCTRL_TRACE_ON:
            SetTracing(true);
            return 1;
        case KIVCTRL_TRACE_OFF:
            SetTracing(false);
            return 1;
        case KIVCTRL_MINIMIZE:
            plat::showWindow(hwnd, plat::SW_MINIMIZE);
            return 1;
        case KIVCTRL_HIDE:
            plat::showWindow(hwnd, plat::SW_HIDE);
            return 1;
        case KIVCTRL_QUERY_SWITCHES: {
            COMD* comd = pcomd;
            // With no COMD record, the trace switch reads off.
            const bool trace = comd != nullptr && (clLoadOptions(comd->traceOptions) & kTraceToFile) != 0;
            // kSwitchesAnswered is always set, so a sender such as kivmenu can tell a real answer
            // from a 0 result. statusSeenOn_ already holds kStatusOnDisplay, kStatusOnOutput or 0.
            return static_cast<plat::LResult>(kSwitchesAnswered | (clDebugOutputOn() ? kSwitchVerbose : 0) |
                                              (trace ? kSwitchTrace : 0) | statusSeenOn_ |
                                              (clDebugFileOpen() ? kStatusInDebugFile : 0));
        }
        default:
            break;
    }
    // A message not handled above goes to the status window's router first; only what the router
    // does not take reaches the default procedure.
    if (RouteKIVWindowMessage(hwnd, message, wParam, lParam)) return 1;
    return plat::defWindowProc(hwnd, message, wParam, lParam);
}

plat::LResult Server::OnCreate(plat::Hwnd hwnd) {
    // If the status window info is not made, WM_CREATE returns CreateKIVWindowInfo's result and
    // nothing below runs.
    if (const int made = CreateKIVWindowInfo(hwnd); made != 1) return made;
    aprintf("%s", kBannerLine);
    platformCode_ = chQueryPlatform();

    // The version line is cut at 64 bytes by snprintf rather than overflowing.
    char line[64];
    if (ReadSysLevel(paths_.sysLevel, version_) == POS_SUCCESS) {
        std::snprintf(line, sizeof line, kVersionTraceFormat, version_.version, version_.release,
                      version_.modification, version_.level);
    } else {
        // Without the file the window still shows 2.0.0; version requests answer 0.
        std::snprintf(line, sizeof line, kVersionTraceFormat, 2, 0, 0, "");
    }
    aprintf("\n%s\n", line);
    transport_.SetVersion(version_);

    ServerSubsystem::StartOptions options;
    options.homeDirectory = paths_.root.string();
    options.version = version_;
    options.debug = flags_.debug;
    options.trace = flags_.trace;
    options.window = hwnd;
    subsystem_.StartSubsystem(options);

    ServerTrace(kBannerLine);
    ServerTrace(line);
    ServerTrace(PlatformLine(platformCode_));
    const char* path = std::getenv("PATH");
    char pathLine[128];
    // A PATH too long for 128 bytes is cut, and an unset PATH traces as empty.
    std::snprintf(pathLine, sizeof pathLine, kTracePathFormat, path ? path : "");
    ServerTrace(pathLine);

    // Only these two timers run from the start; Shutdown kills them and the member status timer.
    plat::setTimer(hwnd, kClientWatchTimer, kClientWatchPeriodMs);
    plat::setTimer(hwnd, kObjectSweepTimer, kObjectSweepPeriodMs);
    return 1;
}

void Server::AskStop(plat::Hwnd hwnd) {
    // A supervisor that saw kivsim end stops the server a few milliseconds later: the applications
    // still get the bounded wait to read their offline notices, on a window that answers their reads
    // meanwhile.
    if (terminalLoss_.PutOffStop()) {
        // When the stop is put off, the service manager is told at once that the server is
        // stopping; Shutdown comes later from TerminalLoss's timer.
        plat::ServiceNotifier::Stopping();
        return;
    }
    Shutdown(hwnd);
}

void Server::NoteStopRequest(StopAsked how) {
    // The first request is the one that stops the server: the WM_CLOSE the Exit command posts, or a
    // second request while the stop waits, changes nothing.
    if (stopRequest_.empty()) stopRequest_ = CurrentStopRequest(how);
}

void Server::Shutdown(plat::Hwnd hwnd) {
    plat::ServiceNotifier::Stopping();
    terminalLoss_.Stopping(hwnd);
    // The timers are killed before the subsystem stops, so no client sweep, object sweep or paced
    // status runs after it.
    plat::killTimer(hwnd, kClientWatchTimer);
    plat::killTimer(hwnd, kObjectSweepTimer);
    plat::killTimer(hwnd, kMemberStatusTimer);
    subsystem_.StopSubsystem();
    DebugFile("");
    DestroyKIVWindowInfo(hwnd);
    plat::postQuitMessage(terminalLoss_.ExitStatus());
}

void Server::MemberAsksStatus(plat::Hwnd hwnd) {
    PeerIdentity sender{};
    // With no sender the kernel reported, such as a message from this thread, the request is
    // dropped.
    if (!CurrentSender(sender)) return;
    // Ask either shows the table now, arms kMemberStatusTimer for the rest of the pacer's delay,
    // or drops the request. The timer case ends in the WM_TIMER branch above.
    switch (statusPacer_.Ask(sender.pid)) {
        case StatusPacer::Answer::ShowNow:
            subsystem_.DisplayStatus();
            break;
        case StatusPacer::Answer::Later:
            plat::setTimer(hwnd, kMemberStatusTimer, static_cast<uint32_t>(statusPacer_.DelayMs()));
            break;
        case StatusPacer::Answer::Dropped:
            break;
    }
}

void Server::OnCommand(plat::Hwnd hwnd, uint16_t command) {
    switch (command) {
        case IDM_EXIT:
            NoteStopRequest(StopAsked::ExitCommand);
            // Exit stops through WM_CLOSE, so it takes the same AskStop path as a close. Because
            // the Exit note comes first, WM_CLOSE's own Close note changes nothing.
            plat::postMessage(hwnd, plat::WM_CLOSE, 0, 0);
            break;
        case IDM_VERBOSE:
            ToggleDebug();
            break;
        case IDM_STATUS:
            subsystem_.DisplayStatus();
            break;
        case IDM_TRACE:
            // The new state is the inverse of the file bit; with no COMD record the command
            // changes nothing.
            if (pcomd != nullptr) SetTracing((clLoadOptions(pcomd->traceOptions) & kTraceToFile) == 0);
            break;
        case IDM_FONT:
            SelectKIVWindowFont(hwnd);
            break;
        default:
            break;  // the scroll accelerators and anything else
    }
}

void Server::SetTracing(bool on) {
    COMD* comd = pcomd;
    if (comd == nullptr) return;
    if (on) {
        // The bit is set with an atomic OR, which leaves the word's other bits as they are; the
        // trace file opens only after the bit is set.
        std::atomic_ref<uint16_t>(comd->traceOptions).fetch_or(kTraceToFile, std::memory_order_relaxed);
        clTraceInit();
    } else {
        clClearOptions(comd->traceOptions, kTraceToFile);
        // The trace file closes after the bit is cleared.
        clTraceTerm();
    }
}
