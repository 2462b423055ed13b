#include "opos/cashdrawer/SharedClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/Clock.h"
#include "platform/base/ObjectName.h"
#include "platform/base/WinError.h"
#include "platform/com/PumpingWait.h"
#include "platform/sync/Sync.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace opos {

using namespace plat;

namespace {

// How often a claimant that waits looks whether the claim was given back: a lock tells nobody when it
// goes.
constexpr uint32_t kClaimLookMs = 20;
// The byte of the claim file the claim locks; the bytes of the openers' file every opener holds shared
// and a newcomer holds alone while it tells whether it is the first.
constexpr off_t kClaimByte = 0;
constexpr off_t kOpenersByte = 0;
constexpr off_t kArrivalByte = 1;

// One byte's lock of this descriptor's own (open file description locks: they belong to the descriptor,
// not to the process, so that two objects of one process exclude each other as two processes do).
bool lockByte(int fd, short type, off_t at, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether a lock of another descriptor stands against `type` at `at`.
bool lockedElsewhere(int fd, short type, off_t at) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Whether an entry found under one of our names is ours alone: of the user our names are made for and
// open to nobody else.
bool ours(const struct stat& st, mode_t kind) {
    return (st.st_mode & S_IFMT) == kind && st.st_uid == objectOwner() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string SharedClaim::folderName() {
    // "/vesk.<user>." or "/vesk.<user>~<namespace>.": the user and namespace are what tell claims apart.
    std::string prefix = objectKeyPrefix();
    constexpr std::string_view kLead = "/vesk.";
    if (prefix.starts_with(kLead)) prefix.erase(0, kLead.size());
    if (prefix.ends_with('.')) prefix.pop_back();
    return "claims." + prefix;
}

uint32_t SharedClaim::failed(const std::string& object, const std::string& file, uint32_t error) {
    failure_.clear();
    if (error == 0) return 0;
    failure_ = error == ERROR_ACCESS_DENIED
                   ? object + " refused: its file " + file + " is not this user's alone"
                   : object + " cannot be opened (error " + std::to_string(error) + ", file " + file + ")";
    return error;
}

uint32_t SharedClaim::openFile(const std::string& object, UniqueFd& out, std::string& filePath) {
    out.reset();
    filePath = "?";
    uint32_t error = 0;
    const std::filesystem::path& runtime = ui::RuntimeDirectory::get(error);
    if (error != 0) return failed(object, "?", error);
    const std::string folderPath = (runtime / folderName()).string();
    const UniqueFd directory(::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return failed(object, runtime.string(), errorFromErrno(errno));
    // Made by whichever process of the user comes first; what another user put under the name first is
    // not used (a file there, or a link, is no folder of ours either).
    if (::mkdirat(directory.get(), folderName().c_str(), 0700) != 0 && errno != EEXIST)
        return failed(object, folderPath, errorFromErrno(errno));
    const UniqueFd folder(
        ::openat(directory.get(), folderName().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder) {
        const int why = errno;
        return failed(object, folderPath,
                      why == ENOTDIR || why == ELOOP ? ERROR_ACCESS_DENIED : errorFromErrno(why));
    }
    if (::fstat(folder.get(), &st) != 0) return failed(object, folderPath, errorFromErrno(errno));
    if (!ours(st, S_IFDIR)) return failed(object, folderPath, ERROR_ACCESS_DENIED);
    filePath = folderPath + "/" + object;
    // Inside, only this user (and root) makes anything; still, nothing but a plain file is followed and
    // nothing blocks.
    UniqueFd file(
        ::openat(folder.get(), object.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file) {
        const int why = errno;
        return failed(object, filePath, why == ELOOP ? ERROR_ACCESS_DENIED : errorFromErrno(why));
    }
    if (::fstat(file.get(), &st) != 0) return failed(object, filePath, errorFromErrno(errno));
    if (!ours(st, S_IFREG)) return failed(object, filePath, ERROR_ACCESS_DENIED);
    out = std::move(file);
    return failed(object, filePath, 0);
}

uint32_t SharedClaim::openSemaphore(const std::string& name) {
    std::string file;
    return openFile(name + "_SHARED_OPOS_SEMAPHORE", claim_, file);
}

uint32_t SharedClaim::openMutex(const std::string& name, bool* existed) {
    const std::string object = name + "_SHARED_OPOS_MUTEX";
    std::string file;
    if (const uint32_t error = openFile(object, openers_, file)) return error;
    // Newcomers one at a time: otherwise two first openers could each find the other not yet there.
    bool held = lockByte(openers_.get(), F_WRLCK, kArrivalByte, true);
    if (held) {
        *existed = lockedElsewhere(openers_.get(), F_WRLCK, kOpenersByte);
        held = lockByte(openers_.get(), F_RDLCK, kOpenersByte, false);
        lockByte(openers_.get(), F_UNLCK, kArrivalByte, false);
    }
    if (held) return 0;
    const uint32_t error = errorFromErrno(errno);
    openers_.reset();
    return failed(object, file, error);
}

void SharedClaim::close() {
    claim_.reset();
    openers_.reset();
    if (pause_ != kNullHandle) closeHandle(pause_);
    pause_ = kNullHandle;
}

bool SharedClaim::claim(uint32_t timeoutMs) {
    if (!opened()) return false;
    const uint64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        if (lockByte(claim_.get(), F_WRLCK, kClaimByte, false)) return true;
        const uint64_t left = msUntil(deadline);
        if (left == 0) return false;
        if (pause_ == kNullHandle && createEvent(nullptr, true, false, pause_) != 0) return false;
        waitPumping(pause_, static_cast<uint32_t>(std::min<uint64_t>(left, kClaimLookMs)));
    }
}

void SharedClaim::release() {
    if (claim_) lockByte(claim_.get(), F_UNLCK, kClaimByte, false);
}

bool SharedClaim::heldElsewhere() {
    return claim_ && lockedElsewhere(claim_.get(), F_WRLCK, kClaimByte);
}

}  // namespace opos
