// The server program's state behind its window: paths and flags from the start, the platform, the
// version record, the subsystem and the client transport, and what the window does with each message.
// One object per program, made before the window; the window finds it in its user data.
#pragma once

#include "core/objects/COMD.h"
#include "platform/ui/Ui.h"
#include "server/ClientTransport.h"
#include "server/ServerFlags.h"
#include "server/ServerPaths.h"
#include "server/ServerSubsystem.h"
#include "server/StatusPacer.h"
#include "server/StopRequest.h"
#include "server/TerminalLoss.h"

class Server {
  public:
    Server(ServerPaths paths, ServerFlags flags);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The window procedure's work for every message (ServerWndProc hands it over).
    plat::LResult WindowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam);

    // Where the status window's text is seen besides the debug file: a window on a display, the
    // server's standard output, or neither (the default): kStatusOnDisplay, kStatusOnOutput or 0.
    void SetStatusSeenOn(uint32_t where) { statusSeenOn_ = where; }

    const ServerPaths& paths() const { return paths_; }
    const ServerFlags& flags() const { return flags_; }
    int platformCode() const { return platformCode_; }
    const COMD::VersionRecord& version() const { return version_; }
    ServerSubsystem& subsystem() { return subsystem_; }
    ClientTransport& transport() { return transport_; }
    TerminalLoss& terminalLoss() { return terminalLoss_; }
    // Who asked the server to stop, in words (StopRequest.h); empty while nobody has.
    const std::string& stopRequest() const { return stopRequest_; }
    StatusPacer& statusPacer() { return statusPacer_; }

  private:
    // WM_CREATE: status window, banner and version, platform, the subsystem, the trace texts.
    plat::LResult OnCreate(plat::Hwnd hwnd);
    // WM_CLOSE, and WM_ENDSESSION for a shutdown: Shutdown, or, while the applications still read the
    // offline notices of a lost terminal, Shutdown once they have (TerminalLoss's timer).
    void AskStop(plat::Hwnd hwnd);
    // Keeps who sent the first request to stop, for the line the program ends with.
    void NoteStopRequest(StopAsked how);
    // Stops the subsystem and ends the loop, with status 0, or TerminalLoss's after the simulated
    // terminal was lost. The window itself stays until the process ends.
    void Shutdown(plat::Hwnd hwnd);
    void OnCommand(plat::Hwnd hwnd, uint16_t command);
    // A status command of a member of the group: the table now, or once the second since the last
    // member's table is over (StatusPacer).
    void MemberAsksStatus(plat::Hwnd hwnd);
    void SetTracing(bool on);

    ServerPaths paths_;
    ServerFlags flags_;
    int platformCode_;
    COMD::VersionRecord version_{};
    ServerSubsystem subsystem_;
    ClientTransport transport_;
    TerminalLoss terminalLoss_;
    uint32_t statusSeenOn_ = 0;
    std::string stopRequest_;
    StatusPacer statusPacer_;
    size_t windowShare_;  // the windows' files a member's user may hold (StaleSockets)
};
