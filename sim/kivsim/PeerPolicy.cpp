#include "sim/kivsim/PeerPolicy.h"

#include <sys/socket.h>

#include <algorithm>

namespace kivsim {

bool peerAllowed(const PeerCredentials& peer, uid_t ownUid, gid_t socketGroup) {
    if (peer.uid == ownUid || peer.gid == socketGroup) return true;
    return std::find(peer.groups.begin(), peer.groups.end(), socketGroup) != peer.groups.end();
}

bool queryPeer(int fd, PeerCredentials& out, std::vector<gid_t>& groups) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    // A peer whose groups cannot be read (or has more than we ask for) is judged by its user and
    // primary group alone.
    groups.assign(256, 0);
    socklen_t groupBytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupBytes) == 0) {
        groups.resize(groupBytes / sizeof(gid_t));
    } else {
        groups.clear();
    }
    out.groups = groups;
    return true;
}

}  // namespace kivsim
