#include "core/os/FsIdentityScope.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"

namespace {

constexpr char kModule[] = "FsIdentityScope.cpp, syscode, Vesk core library";
constexpr uint32_t kEventIdentityNotRestored = 24711;

// setfsuid and setfsgid answer the previous value whatever happens; asking with an invalid id changes
// nothing and answers the current one.
constexpr uid_t kQueryUid = static_cast<uid_t>(-1);
constexpr gid_t kQueryGid = static_cast<gid_t>(-1);

// The raw system calls act on the calling thread only; the C library's wrappers of setgroups would
// change every thread of the process.
bool GetThreadGroups(std::vector<gid_t>& groups) {
    long n = syscall(SYS_getgroups, 0, nullptr);
    if (n < 0) return false;
    groups.resize(static_cast<size_t>(n));
    n = syscall(SYS_getgroups, static_cast<int>(groups.size()), groups.data());
    if (n < 0) return false;
    groups.resize(static_cast<size_t>(n));
    return true;
}

bool SetThreadGroups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

}  // namespace

uid_t FsIdentityScope::CurrentFsUid() {
    return static_cast<uid_t>(setfsuid(kQueryUid));
}
gid_t FsIdentityScope::CurrentFsGid() {
    return static_cast<gid_t>(setfsgid(kQueryGid));
}

FsIdentityScope::FsIdentityScope(const PeerIdentity& peer) {
    savedUid_ = CurrentFsUid();
    savedGid_ = CurrentFsGid();
    if (peer.uid == savedUid_ && peer.gid == savedGid_) {
        ok_ = true;
        return;
    }
    if (peer.uid == kQueryUid || peer.gid == kQueryGid) {
        error_ = EINVAL;
        return;
    }
    if (!GetThreadGroups(savedGroups_)) {
        error_ = errno;
        return;
    }
    if (!SetThreadGroups({peer.gid})) {
        error_ = errno;
        return;
    }
    groupsChanged_ = true;
    setfsgid(peer.gid);
    gidChanged_ = true;
    if (CurrentFsGid() != peer.gid) {
        error_ = EPERM;
        Restore();
        return;
    }
    setfsuid(peer.uid);
    uidChanged_ = true;
    if (CurrentFsUid() != peer.uid) {
        error_ = EPERM;
        Restore();
        return;
    }
    ok_ = true;
}

FsIdentityScope::~FsIdentityScope() {
    Restore();
}

void FsIdentityScope::Restore() {
    bool restored = true;
    // The user first: a file-system user of 0 brings back the capabilities the groups need.
    if (uidChanged_) {
        setfsuid(savedUid_);
        restored = restored && CurrentFsUid() == savedUid_;
        uidChanged_ = false;
    }
    if (gidChanged_) {
        setfsgid(savedGid_);
        restored = restored && CurrentFsGid() == savedGid_;
        gidChanged_ = false;
    }
    if (groupsChanged_) {
        std::vector<gid_t> now;
        restored = restored && SetThreadGroups(savedGroups_) && GetThreadGroups(now) && now == savedGroups_;
        groupsChanged_ = false;
    }
    ok_ = false;
    if (!restored) {
        clErrorLog(kEventIdentityNotRestored, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(errno), kModule);
        std::abort();
    }
}
