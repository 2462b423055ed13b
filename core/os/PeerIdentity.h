// Who a client is, as the kernel told the transport (SO_PEERCRED): files a client names are opened
// with its identity, never with the server's.
#pragma once

#include <sys/types.h>
#include <unistd.h>

struct PeerIdentity {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

// This process's own identity, for files the server names itself.
inline PeerIdentity OwnIdentity() {
    return PeerIdentity{getpid(), geteuid(), getegid()};
}
