#include "server/SenderIdentity.h"

#include <unistd.h>

#include "platform/ui/Ui.h"

bool CurrentSender(PeerIdentity& sender) {
    const uint32_t pid = plat::currentSenderPid();
    const uint32_t uid = plat::currentSenderUid();
    if (pid == 0 || uid == UINT32_MAX) return false;
    sender.pid = static_cast<pid_t>(pid);
    sender.uid = static_cast<uid_t>(uid);
    sender.gid = static_cast<gid_t>(plat::currentSenderGid());
    return true;
}

bool MayCommandTheServer(uint32_t pid, uint32_t uid) {
    // Only a message with no peer at all is our own: a peer outside our PID namespace reads pid 0 too,
    // and is judged by its user like any other.
    if (pid == 0 && uid == UINT32_MAX) return true;
    return uid == 0 || uid == static_cast<uint32_t>(::geteuid());
}

bool SenderMayCommandTheServer() {
    return MayCommandTheServer(plat::currentSenderPid(), plat::currentSenderUid());
}
