// Who sent the message the window thread is serving: the process, user and group the kernel reported
// for the connection, never what the message says.
#pragma once

#include <cstdint>

#include "core/os/PeerIdentity.h"

// False outside a message sent from another thread or process.
bool CurrentSender(PeerIdentity& sender);

// Whether a message from the process `pid` of the user `uid` may stop the server or change what it
// writes: one of this process (no peer: pid 0 and uid UINT32_MAX), or one its own user or root sent or
// posted. Every user of the
// group may use the server; only these may take it from them.
bool MayCommandTheServer(uint32_t pid, uint32_t uid);
// The same for the message the window procedure is serving now.
bool SenderMayCommandTheServer();
