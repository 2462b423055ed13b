// Who sent the message the window thread is serving: the process, user and group the kernel reported
// for the connection, never what the message says.
#pragma once

#include "core/os/PeerIdentity.h"

// False outside a message sent from another thread or process.
bool CurrentSender(PeerIdentity& sender);
