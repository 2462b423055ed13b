// The client request transport: a client sends the server window WM_COPYDATA with the request code in
// dwData and a RequestEnvelope as data; the request record stays in the client's named shared memory.
// An initialise names the mapping and the client's semaphore and carries both as descriptors; the server
// maps the record, answers with tokens for it, and every later request quotes the record's token.
//
// A request is served for the process the kernel says sent it, and only objects of that process's user
// that nobody else may reach are used: the server may run as a service user and serve the members of
// its group, whose records stay private to each. The record is copied into a buffer of
// the server before anything in it is looked at, served there and copied back when answered: only the
// parts the request uses, and back exactly the ranges that came in. A refused request (result 0) writes
// nothing. Clients that end without their terminate are ended by the server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "core/objects/COMD.h"
#include "core/os/PeerIdentity.h"
#include "core/requests/AppMessage.h"
#include "core/requests/RequestEnvelope.h"
#include "platform/process/ProcessControl.h"
#include "platform/ui/Ui.h"
#include "server/RequestViewTable.h"

class ServerSubsystem;

class ClientTransport {
  public:
    using LivenessProbe = std::function<plat::ProcessLiveness(pid_t)>;

    explicit ClientTransport(ServerSubsystem& subsystem);
    ~ClientTransport();
    ClientTransport(const ClientTransport&) = delete;
    ClientTransport& operator=(const ClientTransport&) = delete;

    // process.on: every request printed before and after it is served.
    void SetProcessDump(bool on) { processDump_ = on; }
    // What a version request answers (zero while the SYSLEVEL file was missing or invalid).
    void SetVersion(const COMD::VersionRecord& version) { version_ = version; }
    // Sessions (initialised clients) one user other than the server's own and root may hold at once
    // (default kDefaultSessionShare, or VESK_SESSION_SHARE in the server's environment).
    static constexpr size_t kDefaultSessionShare = 64;
    void SetSessionShare(size_t share) { sessionShare_ = share; }
    // How a client is found dead (tests); the default asks the system.
    void SetLivenessProbe(LivenessProbe probe) { liveness_ = std::move(probe); }

    // WM_COPYDATA: 1 when answered (or for a code that is no request), 0 when refused.
    plat::LResult OnCopyData(const plat::CopyDataStruct* block);
    // Ends every client that is dead yet still has views: its Process as by a terminate, its views
    // unmapped.
    void EndDeadClients();

    size_t OpenViews() const { return views_.Size(); }

  private:
    // What of the record a request copies in and back beside the header.
    struct Range {
        size_t offset = 0;
        size_t length = 0;
    };

    plat::LResult Initialise(uint32_t code, const RequestEnvelope& envelope, const PeerIdentity& sender);
    plat::LResult Serve(uint32_t code, const RequestEnvelope& envelope, const PeerIdentity& sender);
    plat::LResult Version(uint32_t code, const RequestEnvelope& envelope, const PeerIdentity& sender);

    // The record's parts beyond the header that request `code` uses, from the header already copied.
    Range RangeOf(uint32_t code) const;
    // The header and then the range request `code` uses from `view` into the server's record (the rest
    // is left as it was, zeroed only for the process.on dump); the range copied. CopyOut writes back the
    // header and that range.
    // The open view the envelope quotes, if it is the sender's, with its record copied in; null when
    // refused (a view the client broke meanwhile is dropped).
    const RequestView* FetchRecord(uint32_t code, const RequestEnvelope& envelope, const PeerIdentity& sender,
                                   Range& range);
    // Both false when the client cut its mapping short meanwhile.
    bool CopyIn(const void* view, uint32_t code, Range& range);
    bool CopyOut(void* view, const Range& range) const;
    // Whether a new session of `sender` fits in its user's share and leaves the owner's room; when not,
    // the refusal is said on standard error, once until the user is served again.
    bool SessionFits(const PeerIdentity& sender);
    // A view the client broke: the client ended as one that went away; 0 (refused).
    plat::LResult DropBrokenView(const RequestView& entry);
    void Dump(const char* title) const;

    ServerSubsystem& subsystem_;
    RequestViewTable views_;
    std::unique_ptr<_AppMessage> record_;  // the server's copy of the request being served
    COMD::VersionRecord version_{};
    bool processDump_ = false;
    LivenessProbe liveness_;
    size_t sessionShare_;
    std::set<uid_t> refusedUsers_;  // refused since they were last served: said already
};
