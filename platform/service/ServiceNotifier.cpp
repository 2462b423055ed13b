#include "platform/service/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace plat {

// The variable stays set: a program tells the manager more than once, and the programs it starts are
// not the manager's main process, whose messages alone a Type=notify unit takes by default.
void ServiceNotifier::Ready() {
    sd_notify(0, "READY=1");
}

void ServiceNotifier::Stopping() {
    sd_notify(0, "STOPPING=1");
}

bool ServiceNotifier::Notify(std::string_view lines) {
    if (lines.find('\0') != std::string_view::npos) return false;
    const std::string text(lines);
    return sd_notify(0, text.c_str()) >= 0;
}

}  // namespace plat
