// The resources every owner (a driver object or a device object) reported, and the conflict check: an
// exclusive claim conflicts with any claim of another owner on the same interrupt level or an
// overlapping port or memory range; two shared claims never do. Tests can put a foreign owner's claims
// in place, or make every report conflict.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/nt/ResourceClaim.h"
#include "platform/nt/ResourceList.h"

namespace nt::detail {

class ResourceArbiter {
  public:
    // Parses a list of `size` bytes; false when the list does not fit its size or holds an unknown type.
    static bool parse(const CM_RESOURCE_LIST* list, ULONG size, std::vector<ResourceClaim>& out);

    // Replaces `owner`'s claims unless one conflicts; returns whether one did (nothing changes then).
    // An empty list withdraws the owner's claims.
    bool report(const void* owner, std::vector<ResourceClaim> claims);
    void withdraw(const void* owner);
    std::vector<ResourceClaim> claimsOf(const void* owner) const;

    void reserveForeign(const ResourceClaim& claim);
    void forceConflict(bool on);

  private:
    static bool conflicts(const ResourceClaim& a, const ResourceClaim& b);

    mutable std::mutex mu_;
    std::map<const void*, std::vector<ResourceClaim>> claims_;
    bool forceConflict_ = false;
};

}  // namespace nt::detail
