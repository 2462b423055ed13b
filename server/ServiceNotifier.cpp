#include "server/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

// The variable stays set: the server tells the manager twice, and the programs it starts are not
// the manager's main process, whose messages alone a Type=notify unit takes by default.
void ServiceNotifier::Ready() {
    sd_notify(0, "READY=1");
}

void ServiceNotifier::Stopping() {
    sd_notify(0, "STOPPING=1");
}
