// What a service manager hears of a program: under systemd (a unit of Type=notify, which sets
// NOTIFY_SOCKET) READY=1 once the program serves, STATUS= lines saying what it does, and STOPPING=1
// when its stop begins, sent through libsystemd's sd_notify. Without NOTIFY_SOCKET nothing is sent. The
// manager waits for READY=1 before it starts what is ordered after the program, and takes STOPPING=1 as
// a stop the program chose. The one place of the system that speaks to the manager's socket.
#pragma once

#include <string_view>

namespace plat {

class ServiceNotifier {
  public:
    static void Ready();
    static void Stopping();
    // Any notice of the manager's protocol, one "NAME=value" per line; a notice holding a NUL character
    // is not sent. False when it could not be sent (no manager listening counts as sent).
    static bool Notify(std::string_view lines);
};

}  // namespace plat
