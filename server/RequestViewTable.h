// The open request views: for each initialise the server answered, its view of the client's request
// record and the mapping handle, under two opaque 32-bit tokens it gave the client (serverMemory for the
// record, serverObject for the mapping), with the client that owns them. A later request names its
// record by the serverMemory token; only the owner may use it. Window thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "core/os/PeerIdentity.h"
#include "platform/base/Handle.h"

struct RequestView {
    uint32_t token = 0;        // serverMemory
    uint32_t objectToken = 0;  // serverObject
    plat::Handle mapping = plat::kNullHandle;
    void* view = nullptr;
    PeerIdentity owner{};
};

class RequestViewTable {
  public:
    // Views kept at most; an initialise beyond is refused.
    static constexpr size_t kMaxViews = 4096;
    // Of them, the ones the users other than the server's own and root may never take together: the
    // room kept for the service's own programs whatever the store users hold.
    static constexpr size_t kOwnerRoom = 256;

    RequestViewTable();
    // Unmaps every view still open.
    ~RequestViewTable();
    RequestViewTable(const RequestViewTable&) = delete;
    RequestViewTable& operator=(const RequestViewTable&) = delete;

    bool Full() const { return views_.size() >= kMaxViews; }
    size_t Size() const { return views_.size(); }

    // Takes over a mapped view and its mapping and issues its tokens (non-zero, none in use); null
    // when the table is full (the caller still owns what it mapped).
    const RequestView* Add(plat::Handle mapping, void* view, const PeerIdentity& owner);
    // The view of a serverMemory token when `pid` and `uid` own it; else null.
    const RequestView* Find(uint32_t token, pid_t pid, uid_t uid) const;
    // Unmaps the view, closes its mapping and forgets its tokens.
    void Remove(uint32_t token);
    // Removes every view of the process but the one of `keep` (a new initialise's own).
    void RemoveOwnedBy(pid_t pid, uint32_t keep = 0);
    // The views processes of `uid` hold, those of `pid` left out (a new initialise of `pid` replaces
    // them), and the views all users but `owner` and root hold.
    size_t HeldBy(uid_t uid, pid_t pid) const;
    size_t HeldByOthersThan(uid_t owner) const;
    // One entry per process that owns views.
    std::vector<PeerIdentity> Owners() const;

  private:
    uint32_t IssueToken();
    void Forget(std::map<uint32_t, RequestView>::iterator entry);

    std::map<uint32_t, RequestView> views_;  // by token
    std::unordered_set<uint32_t> issued_;    // both tokens of every open view
    uint32_t next_;
};
