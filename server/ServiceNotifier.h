// What a service manager hears of the server: under systemd (a unit of Type=notify, which sets
// NOTIFY_SOCKET) READY=1 once clients can reach the server, and STOPPING=1 when its stop begins, sent
// through libsystemd's sd_notify. Without NOTIFY_SOCKET nothing is sent. The manager waits for READY=1
// before it starts what is ordered after the server, and takes STOPPING=1 as a stop the server chose.
#pragma once

class ServiceNotifier {
  public:
    static void Ready();
    static void Stopping();
};
