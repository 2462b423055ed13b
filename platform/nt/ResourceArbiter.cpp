/*
 * Turns a raw CM_RESOURCE_LIST into flat claims and arbitrates them per owner. The parser reads
 * each field with memcpy at computed offsets and checks every step against `size` before reading.
 * report checks each new claim against each claim of every other owner and only then replaces the
 * owner's whole set, so a conflict leaves everything as it was.
 */
#include "platform/nt/ResourceArbiter.h"

#include <cstring>

namespace nt::detail {

namespace {

// The owner of claims a test put in place: no driver.
const char kForeignOwner = 0;

// Bytes of a full descriptor before its first partial descriptor.
constexpr size_t kFullHeader = offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) +
                               offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors);

}  // namespace

bool ResourceArbiter::parse(const CM_RESOURCE_LIST* list, ULONG size, std::vector<ResourceClaim>& out) {
    out.clear();
    // A missing or zero-length list is a valid empty list.
    if (list == nullptr || size == 0) return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(list);
    if (size < sizeof(ULONG)) return false;
    ULONG fullCount = 0;
    // memcpy, because the caller's bytes need not be aligned for ULONG.
    std::memcpy(&fullCount, bytes, sizeof fullCount);
    size_t at = offsetof(CM_RESOURCE_LIST, List);
    for (ULONG f = 0; f < fullCount; ++f) {
        // `at` never passes `size` here, so the subtraction cannot wrap.
        if (size - at < kFullHeader) return false;
        INTERFACE_TYPE interfaceType{};
        ULONG bus = 0;
        ULONG partialCount = 0;
        std::memcpy(&interfaceType, bytes + at, sizeof interfaceType);
        std::memcpy(&bus, bytes + at + offsetof(CM_FULL_RESOURCE_DESCRIPTOR, BusNumber), sizeof bus);
        std::memcpy(&partialCount,
                    bytes + at + offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) +
                        offsetof(CM_PARTIAL_RESOURCE_LIST, Count),
                    sizeof partialCount);
        at += kFullHeader;
        // Dividing instead of multiplying keeps a huge count from overflowing the bounds check.
        if (partialCount > (size - at) / sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR)) return false;
        for (ULONG p = 0; p < partialCount; ++p) {
            CM_PARTIAL_RESOURCE_DESCRIPTOR d;
            std::memcpy(&d, bytes + at, sizeof d);
            at += sizeof d;
            ResourceClaim claim;
            claim.type = d.Type;
            claim.share = d.ShareDisposition;
            claim.flags = d.Flags;
            claim.interfaceType = interfaceType;
            claim.busNumber = bus;
            switch (d.Type) {
                case CmResourceTypeNull:
                    // Null descriptors are skipped and produce no claim.
                    continue;
                case CmResourceTypePort:
                    claim.start = static_cast<uint64_t>(d.u.Port.Start.QuadPart);
                    claim.length = d.u.Port.Length;
                    break;
                case CmResourceTypeMemory:
                    claim.start = static_cast<uint64_t>(d.u.Memory.Start.QuadPart);
                    claim.length = d.u.Memory.Length;
                    break;
                case CmResourceTypeInterrupt:
                    // An interrupt becomes a one-unit range at its level, so two claims conflict
                    // exactly when their levels match.
                    claim.start = d.u.Interrupt.Level;
                    claim.length = 1;
                    claim.vector = d.u.Interrupt.Vector;
                    claim.affinity = d.u.Interrupt.Affinity;
                    break;
                default:
                    // An unknown type fails the whole parse; `out` keeps whatever was parsed
                    // before it.
                    return false;
            }
            out.push_back(claim);
        }
    }
    return true;
}

bool ResourceArbiter::conflicts(const ResourceClaim& a, const ResourceClaim& b) {
    if (a.type != b.type) return false;
    if (a.share == CmResourceShareShared && b.share == CmResourceShareShared) return false;
    if (a.length == 0 || b.length == 0) return false;
    // Half-open overlap. Example: port 0x3F8 with length 8 against 0x3FC with length 4 conflicts;
    // a claim starting at 0x400 does not.
    return a.start < b.start + b.length && b.start < a.start + a.length;
}

bool ResourceArbiter::report(const void* owner, std::vector<ResourceClaim> claims) {
    std::lock_guard lock(mu_);
    if (claims.empty()) {
        claims_.erase(owner);
        return false;
    }
    // A forced conflict leaves the owner's existing claims in place.
    if (forceConflict_) return true;
    for (const auto& [other, held] : claims_) {
        // The owner's own old claims are ignored because they are about to be replaced.
        if (other == owner) continue;
        for (const ResourceClaim& mine : claims) {
            for (const ResourceClaim& theirs : held) {
                if (conflicts(mine, theirs)) return true;
            }
        }
    }
    claims_[owner] = std::move(claims);
    return false;
}

void ResourceArbiter::withdraw(const void* owner) {
    std::lock_guard lock(mu_);
    claims_.erase(owner);
}

std::vector<ResourceClaim> ResourceArbiter::claimsOf(const void* owner) const {
    std::lock_guard lock(mu_);
    auto it = claims_.find(owner);
    return it == claims_.end() ? std::vector<ResourceClaim>{} : it->second;
}

void ResourceArbiter::reserveForeign(const ResourceClaim& claim) {
    std::lock_guard lock(mu_);
    // Foreign claims pile up under one key and are never checked against each other.
    claims_[&kForeignOwner].push_back(claim);
}

void ResourceArbiter::forceConflict(bool on) {
    std::lock_guard lock(mu_);
    forceConflict_ = on;
}

}  // namespace nt::detail
