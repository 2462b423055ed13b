// Who may use kivsim's devices. The socket file already lets in only its owner and group (mode 0660 in
// a 0770 directory); kivsim checks again what the kernel says of each peer (SO_PEERCRED, and
// SO_PEERGROUPS for its supplementary groups), so that loosened permissions on the directory or the
// socket let nobody else in.
#pragma once

#include <sys/types.h>

#include <span>
#include <vector>

namespace kivsim {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::span<const gid_t> groups;  // supplementary groups
};

// A peer of our own user, or one in the socket's group (as its primary or a supplementary group).
bool peerAllowed(const PeerCredentials& peer, uid_t ownUid, gid_t socketGroup);

// What the kernel says of the peer of a connected socket, its supplementary groups into `groups`
// (which `out.groups` then views); false when it says nothing.
bool queryPeer(int fd, PeerCredentials& out, std::vector<gid_t>& groups);

}  // namespace kivsim
