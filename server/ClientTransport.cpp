#include "server/ClientTransport.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/channel/chServices.h"
#include "core/log/DebugPrint.h"
#include "core/os/caFunctions.h"
#include "core/requests/Message.h"
#include "core/requests/PosStatus.h"
#include "platform/base/ShareSetting.h"
#include "platform/base/UniqueFd.h"
#include "platform/shm/FileMapping.h"
#include "platform/shm/GuardedCopy.h"
#include "platform/sync/Sync.h"
#include "server/SenderIdentity.h"
#include "server/ServerSubsystem.h"
#include "server/ServerTexts.h"

namespace {

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

int Bounded(const char* field, size_t size) {
    return static_cast<int>(strnlen(field, size));
}

// A client's mapping is used only when it holds a whole record and the view is writable over it.
bool HoldsWholeRecord(plat::Handle mapping, void* view) {
    size_t size = 0;
    return plat::fileMappingSize(mapping, size) == 0 && size >= kAppMessageSize &&
           chCheckBuffer(view, kAppMessageSize, chAccessWrite) == 0;
}

// Maps the record a client sent with its initialise: only a mapping of the client's own user that
// nobody else may reach (the platform checks owner, mode and kind), mapped whole.
bool OpenRecord(int fd, const PeerIdentity& sender, plat::Handle& mapping, void*& view) {
    mapping = plat::kNullHandle;
    view = nullptr;
    if (plat::openFileMappingDescriptor(fd, sender.uid, mapping) != 0) return false;
    if (plat::mapViewOfFile(mapping, view) == 0) return true;
    plat::closeHandle(mapping);
    mapping = plat::kNullHandle;
    return false;
}

// What a refused session is answered: the client library's status for a resource it could not get.
constexpr int kStatusNoSessionLeft = POSERR_SYS_MEMORY_ALLOCATION;

// The share of sessions VESK_SESSION_SHARE sets (1 up to what the users' room holds), else the default.
size_t SessionShareSetting() {
    return plat::shareSetting("VESK_SESSION_SHARE", ClientTransport::kDefaultSessionShare,
                              RequestViewTable::kMaxViews - RequestViewTable::kOwnerRoom);
}

// "N (name)", or "N" for a user the system has no name for.
std::string UserText(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return std::to_string(uid) + " (" + found->pw_name + ")";
    return std::to_string(uid);
}

}  // namespace

ClientTransport::ClientTransport(ServerSubsystem& subsystem)
    : subsystem_(subsystem),
      record_(std::make_unique<_AppMessage>()),
      liveness_(&plat::processLiveness),
      sessionShare_(SessionShareSetting()) {}

ClientTransport::~ClientTransport() = default;

plat::LResult ClientTransport::OnCopyData(const plat::CopyDataStruct* block) {
    if (block == nullptr) return 0;
    const uint32_t code = block->dwData;
    if (code < REQ_POSINIT || code > REQ_POSVERSION) return 1;  // no request: nothing is read
    if (block->cbData < kRequestEnvelopeSize || block->lpData == nullptr) return 0;
    RequestEnvelope envelope;
    std::memcpy(&envelope, block->lpData, sizeof envelope);
    PeerIdentity sender{};
    if (!CurrentSender(sender)) return 0;
    switch (code) {
        case REQ_POSINIT:
            return Initialise(code, envelope, sender);
        case REQ_POSVERSION:
            return Version(code, envelope, sender);
        default:
            return Serve(code, envelope, sender);
    }
}

plat::LResult ClientTransport::Initialise(uint32_t code, const RequestEnvelope& envelope,
                                          const PeerIdentity& sender) {
    if (processDump_) {
        dprintf(kDumpInitRequest, code);
        dprintf(kDumpSender, static_cast<int>(envelope.msgType), static_cast<int>(envelope.pid));
        dprintf(kDumpNames, Bounded(envelope.mappingName, sizeof envelope.mappingName), envelope.mappingName,
                Bounded(envelope.semaphoreName, sizeof envelope.semaphoreName), envelope.semaphoreName);
    }
    if (!Terminated(envelope.mappingName, sizeof envelope.mappingName) ||
        !Terminated(envelope.semaphoreName, sizeof envelope.semaphoreName))
        return 0;
    // The client's objects come with the request as descriptors (see RequestEnvelope.h), not by name.
    const plat::UniqueFd recordFd(plat::takeSentDescriptor(kInitialiseRecordDescriptor));
    const plat::UniqueFd semaphoreFd(plat::takeSentDescriptor(kInitialiseSemaphoreDescriptor));
    // A pid that ended without its terminate may come back as this client.
    EndDeadClients();

    plat::Handle mapping = plat::kNullHandle;
    void* view = nullptr;
    if (!OpenRecord(recordFd.get(), sender, mapping, view)) return 0;
    auto refuse = [&] {
        caSharedMemoryDestroy(mapping, &view);
        return 0;
    };
    if (!HoldsWholeRecord(mapping, view)) return refuse();
    Range range;
    if (!CopyIn(view, code, range)) return refuse();
    if (record_->pid != static_cast<uint32_t>(sender.pid)) return refuse();
    record_->msgType = code;  // the request code alone says what is done
    if (!SessionFits(sender)) {
        // Answered, so that the client learns why: no session is made, and nothing is kept of it.
        record_->serverMemory = 0;
        record_->serverObject = 0;
        CompleteRequest(*record_, kStatusNoSessionLeft);
        CopyOut(view, range);
        refuse();
        return 1;
    }

    const uint32_t keptDataEvent = record_->dataEvent;
    plat::Handle semaphore = plat::kNullHandle;
    if (plat::openSemaphoreDescriptor(semaphoreFd.get(), sender.uid, semaphore) != 0) return refuse();
    // The dispatcher finds the server's handle of the semaphore where the client keeps its own.
    record_->dataEvent = semaphore;
    Dump(kDumpApiRequest);
    const int status = subsystem_.DispatchProcessMessage(*record_, sender, semaphore);

    const RequestView* entry = views_.Add(mapping, view, sender);
    if (entry == nullptr) return refuse();
    refusedUsers_.erase(sender.uid);
    views_.RemoveOwnedBy(sender.pid, entry->token);
    record_->serverMemory = entry->token;
    record_->serverObject = entry->objectToken;
    CompleteRequest(*record_, status);
    Dump(kDumpApiResults);
    if (keptDataEvent != 0) record_->dataEvent = keptDataEvent;
    if (!CopyOut(entry->view, range)) return DropBrokenView(*entry);
    return 1;
}

plat::LResult ClientTransport::Serve(uint32_t code, const RequestEnvelope& envelope,
                                     const PeerIdentity& sender) {
    if (processDump_) {
        dprintf(kDumpRequest, code);
        dprintf(kDumpSender, static_cast<int>(envelope.msgType), static_cast<int>(envelope.pid));
    }
    Range range;
    const RequestView* entry = FetchRecord(code, envelope, sender, range);
    if (entry == nullptr || record_->pid != static_cast<uint32_t>(sender.pid)) return 0;
    record_->msgType = code;

    Dump(kDumpApiRequest);
    const int status = subsystem_.DispatchProcessMessage(*record_, entry->owner);
    CompleteRequest(*record_, status);  // a queue read answers in the high halves of its words
    Dump(kDumpApiResults);
    if (code != REQ_POSTERM) return CopyOut(entry->view, range) ? 1 : DropBrokenView(*entry);
    // A terminate ends the view whatever its status.
    record_->serverMemory = 0;
    record_->serverObject = 0;
    CopyOut(entry->view, range);  // the view goes either way
    views_.Remove(entry->token);
    return 1;
}

plat::LResult ClientTransport::Version(uint32_t code, const RequestEnvelope& envelope,
                                       const PeerIdentity& sender) {
    if (processDump_) {
        dprintf(kDumpVersionRequest, code);
        dprintf(kDumpSender, static_cast<int>(envelope.msgType), static_cast<int>(envelope.pid));
    }
    Range range;
    const RequestView* entry = FetchRecord(code, envelope, sender, range);
    if (entry == nullptr) return 0;
    Dump(kDumpApiVersionRequest);
    record_->requestComplete = 1;
    record_->rc = static_cast<uint32_t>(version_.version) << 24 |
                  static_cast<uint32_t>(version_.release) << 16 |
                  static_cast<uint32_t>(version_.modification) << 8;
    Dump(kDumpApiResults);
    return CopyOut(entry->view, range) ? 1 : DropBrokenView(*entry);
}

const RequestView* ClientTransport::FetchRecord(uint32_t code, const RequestEnvelope& envelope,
                                                const PeerIdentity& sender, Range& range) {
    // The token names a view of the server's own table, mapped writable over the whole record at the
    // initialise and never remapped: it needs no new check. A client that cuts its mapping short is
    // caught by the guarded copies.
    const RequestView* entry = views_.Find(envelope.serverRecord, sender.pid, sender.uid);
    if (entry == nullptr) return nullptr;
    if (CopyIn(entry->view, code, range)) return entry;
    DropBrokenView(*entry);
    return nullptr;
}

bool ClientTransport::SessionFits(const PeerIdentity& sender) {
    // Every user of the group may be served, but none may take what the others need: one user's share
    // at most, and never the room kept for the service's own programs (the server's user and root).
    const uid_t own = ::geteuid();
    const bool privileged = sender.uid == own || sender.uid == 0;
    const char* why = nullptr;
    if (views_.Full()) {
        why = "the server keeps no more sessions";
    } else if (!privileged && views_.HeldBy(sender.uid, sender.pid) >= sessionShare_) {
        why = "the user holds its share of the server's sessions";
    } else if (!privileged &&
               views_.HeldByOthersThan(own) >= RequestViewTable::kMaxViews - RequestViewTable::kOwnerRoom) {
        why = "the store users hold every session the server keeps for them";
    }
    if (why == nullptr) return true;
    if (refusedUsers_.insert(sender.uid).second) {
        std::fprintf(stderr, kSessionRefused, UserText(sender.uid).c_str(), static_cast<int>(sender.pid), why,
                     sessionShare_);
        std::fflush(stderr);
    }
    return false;
}

plat::LResult ClientTransport::DropBrokenView(const RequestView& entry) {
    // The client cut its record short under the server: the view shares nothing with it any more, so
    // the client is ended as one that went away.
    const PeerIdentity owner = entry.owner;
    subsystem_.EndClient(owner);
    views_.RemoveOwnedBy(owner.pid);
    dprintf(kClientRecordBroken, static_cast<int>(owner.pid));
    return 0;
}

void ClientTransport::EndDeadClients() {
    for (const PeerIdentity& owner : views_.Owners()) {
        // Only a process known to be gone: one we cannot look at may still be waiting for its answer.
        if (liveness_(owner.pid) != plat::ProcessLiveness::Dead) continue;
        subsystem_.EndClient(owner);
        views_.RemoveOwnedBy(owner.pid);
        dprintf(kClientEnded, static_cast<int>(owner.pid));
    }
}

ClientTransport::Range ClientTransport::RangeOf(uint32_t code) const {
    const _AppMessage& header = *record_;
    switch (code) {
        case REQ_POSINIT:
        case REQ_POSOPEN:
        case REQ_POSIOCTL: {
            const auto entries = static_cast<size_t>(std::clamp(header.nargs, 0, kMaxAppMessageArgs));
            return {kAppMessageHeaderSize, entries * kAppMessageArgSize};
        }
        case REQ_POSREAD:
            if (header.deviceHandle == 0) return {kQueueMessageOffset, kAppMessageSize - kQueueMessageOffset};
            [[fallthrough]];
        case REQ_POSWRITE:
            return {kAppMessageHeaderSize, std::min<size_t>(header.nBytes, kAppMessageDataSize)};
        default:
            return {};
    }
}

bool ClientTransport::CopyIn(const void* view, uint32_t code, Range& range) {
    auto* record = reinterpret_cast<uint8_t*>(record_.get());
    const auto* client = static_cast<const uint8_t*>(view);
    // Bytes outside the ranges copied in may still hold an earlier request, another client's maybe: they
    // are never copied back, and a request reads nothing outside its ranges, but the record dump of
    // process.on prints a read's data area whole, so it gets a clean record.
    if (processDump_) std::memset(record, 0, kAppMessageSize);
    // The client may cut its mapping short at any moment: the copies fail rather than fault.
    if (!plat::guardedCopy(record, client, kAppMessageHeaderSize)) return false;
    range = RangeOf(code);
    return range.length == 0 || plat::guardedCopy(record + range.offset, client + range.offset, range.length);
}

bool ClientTransport::CopyOut(void* view, const Range& range) const {
    const auto* record = reinterpret_cast<const uint8_t*>(record_.get());
    auto* client = static_cast<uint8_t*>(view);
    if (!plat::guardedCopy(client, record, kAppMessageHeaderSize)) return false;
    return range.length == 0 || plat::guardedCopy(client + range.offset, record + range.offset, range.length);
}

void ClientTransport::Dump(const char* title) const {
    if (!processDump_) return;
    dprintf("%s", title);
    DumpProcessContents(*record_);
}
