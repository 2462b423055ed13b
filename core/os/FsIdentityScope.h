// For as long as it lives, the calling thread opens files with a client's identity: its file-system
// user and group become the client's and its supplementary groups just the client's group (so that
// none of the server's groups grants access). All three are per-thread on Linux; each change is
// verified, and everything is restored when the scope ends. When the identity is the thread's own,
// nothing changes. Changing to another identity needs CAP_SETUID and CAP_SETGID; without them the
// scope fails (ok() false) and changes nothing.
#pragma once

#include <sys/types.h>

#include <vector>

#include "core/os/PeerIdentity.h"

class FsIdentityScope {
  public:
    explicit FsIdentityScope(const PeerIdentity& peer);
    // Restores the thread's identity; a thread that cannot get its own identity back ends the process
    // (after logging), for it would go on serving with a client's.
    ~FsIdentityScope();
    FsIdentityScope(const FsIdentityScope&) = delete;
    FsIdentityScope& operator=(const FsIdentityScope&) = delete;

    // True when the thread now has the peer's identity.
    bool ok() const { return ok_; }
    // The error of a failed change (an errno value), 0 otherwise.
    int error() const { return error_; }

    // The thread's file-system user and group now.
    static uid_t CurrentFsUid();
    static gid_t CurrentFsGid();

  private:
    void Restore();

    bool ok_ = false;
    int error_ = 0;
    bool groupsChanged_ = false;
    bool gidChanged_ = false;
    bool uidChanged_ = false;
    uid_t savedUid_ = 0;
    gid_t savedGid_ = 0;
    std::vector<gid_t> savedGroups_;
};
