// The claim of one device name, shared by every process of the user that opens it: the claim
// "<name>_SHARED_OPOS_SEMAPHORE" (free while nobody holds it) and beside it
// "<name>_SHARED_OPOS_MUTEX", which every opener holds open and which tells the first opener of a name
// that it is the first.
//
// Both are lock files (open file description locks) in a folder of the user's own in the runtime
// directory, "claims.<user>" (with VESK_NAMESPACE "claims.<user>~<namespace>"), mode 0700. The
// shared-memory directory, where named objects live, lets any local user make a file under one of our
// predictable names first and keep the drawer from opening; the runtime directory is open to the
// service's users only, and inside the folder only its user makes anything. What is found under the
// folder's or a file's name is used only when it is the user's own, a folder or plain file nobody else
// may use, never followed through a symbolic link; anything else is refused and named.
//
// A lock dies with the descriptor that holds it: a holder killed before its Release gives the claim
// back with its process, and nothing needs to tell a dead holder from a live one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Handle.h"
#include "platform/base/UniqueFd.h"

namespace opos {

class SharedClaim {
  public:
    SharedClaim() = default;
    SharedClaim(const SharedClaim&) = delete;
    SharedClaim& operator=(const SharedClaim&) = delete;
    ~SharedClaim() { close(); }

    // The folder of the calling user's claims in the runtime directory ("claims.<user>...").
    static std::string folderName();

    // Opens (making it when missing) the claim of `name` (a safe object name): 0 or the platform's
    // error.
    uint32_t openSemaphore(const std::string& name);
    // Opens (making it when missing) the openers' file of `name` and holds it; *existed tells whether
    // another opener held it before (in any process). 0 or the platform's error.
    uint32_t openMutex(const std::string& name, bool* existed);
    // Why the last open failed, naming the object and its file: ERROR_ACCESS_DENIED means that
    // another user (or an entry open to others) holds our name; such an entry is never used.
    const std::string& failure() const { return failure_; }
    // Closes what is open; a claim held goes with it.
    void close();

    // The descriptors, for the trace (-1 while not open).
    int semaphore() const { return claim_.get(); }
    int mutex() const { return openers_.get(); }
    bool opened() const { return claim_ && openers_; }

    // Takes the claim within `timeoutMs` (INFINITE: without limit), keeping the thread's messages
    // flowing. False on time-out.
    bool claim(uint32_t timeoutMs);
    // Gives the claim this object holds back.
    void release();
    // Whether another holder (another process, or another object of this one) has the claim.
    bool heldElsewhere();

  private:
    // Opens or makes the file `object` in the user's folder into `out`; `path` is where it lies.
    uint32_t openFile(const std::string& object, plat::UniqueFd& out, std::string& path);
    // Records what failed (when `error` is not 0) and passes the error on.
    uint32_t failed(const std::string& object, const std::string& file, uint32_t error);

    plat::UniqueFd claim_;
    plat::UniqueFd openers_;
    plat::Handle pause_ = plat::kNullHandle;  // never set: what a claimant waits on between looks
    std::string failure_;
};

}  // namespace opos
