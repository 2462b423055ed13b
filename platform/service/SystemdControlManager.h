// The service host on systemd. The dispatcher runs the service's main function on a thread of its own
// and, on the calling thread, turns SIGTERM, SIGINT and SIGHUP into the stop control (systemd stops a
// unit with SIGTERM). Status reports go to systemd through sd_notify: start pending and stop pending as
// STATUS= lines that extend the unit's time-out by the wait hint, running as READY=1, stop pending and
// stopped as STOPPING=1, each with a STATUS= line in words. Without NOTIFY_SOCKET the same run is a plain
// program's: the reports go nowhere and the signals still stop it.
//
// A stop signal that comes while the service accepts no stop (its start is pending) is kept and given
// to the handler as soon as a report says the service accepts it, so that a stop during the start is
// never lost.
//
// The dispatcher must be started before any other thread exists: it blocks the stop signals in the
// calling thread, which every later thread inherits, so that only it takes them.
#pragma once

#include <mutex>
#include <string>

#include "platform/service/Service.h"

namespace plat {

class SystemdControlManager : public ServiceControlManager {
  public:
    uint32_t startDispatcher(std::span<const ServiceTableEntry> services) override;
    ServiceStatusHandle registerHandler(std::string_view name, ServiceHandlerFunction handler,
                                        uint32_t& error) override;
    uint32_t setStatus(ServiceStatusHandle handle, const ServiceStatus& status) override;
    // The stop signal and who sent it: "SIGTERM from systemd (pid 1)", or "SIGINT" from the terminal.
    std::string stopCause() const override;

    // The words for a stop signal `signal` that the process `sender` sent (0: the kernel, for a key at
    // the terminal), whose name is `senderName`.
    static std::string Cause(int signal, uint32_t sender, const std::string& senderName);

    // The notice a status report sends (empty for none); the same for every report of one state.
    static std::string Notice(const ServiceStatus& status);

  private:
    void Wake();

    mutable std::mutex lock_;
    bool dispatching_ = false;
    std::string name_;
    ServiceHandlerFunction handler_;
    ServiceStatus status_{};
    bool stopWaiting_ = false;  // a stop signal came before the service accepted a stop
    std::string stopCause_;     // the first stop signal's, kept: a second one only hurries the stop
    int wakeFd_ = -1;
};

}  // namespace plat
