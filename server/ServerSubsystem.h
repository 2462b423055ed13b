// The subsystem as the server runs it: the one COMD (published through pcomd) and the one Message, the
// main channel to the communication driver and the slot service threads, with their start and stop.
//
// Everything but the slot threads runs on the window thread. The slot threads, and the window
// procedure too, reach the library only through the guarded calls here: each checks, under a shared
// lock, that the subsystem is started, and catches whatever the library throws. The stop deletes
// Message and COMD under the exclusive lock, so a guarded call and the deletion never overlap; a late
// call from a thread the stop gave up on finds the subsystem stopped and does nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/objects/COMD.h"
#include "core/os/PeerIdentity.h"
#include "core/requests/AppMessage.h"
#include "core/requests/Message.h"
#include "server/SlotService.h"
#include "server/SlotThreads.h"

class ServerSubsystem : public SlotService {
  public:
    // Handles each client gets.
    static constexpr unsigned short kHandlesPerClient = 32;

    struct StartOptions {
        std::string homeDirectory;  // the install root
        COMD::VersionRecord version;
        bool debug = false;  // traceOptions bit 0
        bool trace = false;  // traceOptions bit 1 and the trace file opened
        plat::Hwnd window = 0;
    };

    explicit ServerSubsystem(int platformCode);
    // Stops the subsystem when it still runs.
    ~ServerSubsystem() override;
    ServerSubsystem(const ServerSubsystem&) = delete;
    ServerSubsystem& operator=(const ServerSubsystem&) = delete;

    // Makes COMD and Message, opens the communication driver and starts the slot threads. 0; 321 when
    // Message could not be made (the subsystem stays not started) or the driver step threw. Without
    // the driver: 0 and no slot threads. Runs once.
    int StartSubsystem(const StartOptions& options);
    // Stops the slot threads, closes the driver, ends tracing and deletes Message and COMD: 0 or 321.
    int StopSubsystem();
    bool Started() const { return started_.load(); }

    // ---- guarded calls ----
    int ServiceInterrupt(int slot, int arg) override;
    void StopAdapter(int slot) override;
    void RegisterHidDevices(plat::Hwnd window) override;
    void TraceText(std::string_view text) override;
    void DisplayStatus();
    // Runs `work` on the subsystem object: false (nothing run) when the subsystem is not started.
    bool WithSubsystem(const std::function<void(COMD&)>& work);
    // Runs a request for `peer`: the dispatcher's status, 321 when the subsystem is not started (the
    // request is not served) or the library threw. An initialise's semaphore handle is taken over
    // whatever the outcome.
    int DispatchProcessMessage(_AppMessage& record, const PeerIdentity& peer,
                               HANDLE clientSemaphore = plat::kNullHandle);
    // Ends the Process of a client that went away without its terminate, as its terminate would: true
    // when it had one.
    bool EndClient(const PeerIdentity& peer);

    SlotThreads& slotThreads() { return slotThreads_; }
    // Whether the stop left threads running in the library or its plug-ins: slot threads it gave up on,
    // or those of the devices of slots it kept for the clients (a HID reader, an SIO device's thread).
    // The program then leaves at once: the end of the process unloads the plug-ins under them.
    bool ThreadsLeftRunning() const { return slotsKept_ || slotThreads_.AnyRunning(); }

  private:
    // The exclusive lock, waited for a bounded time: false when a guarded call never ended.
    bool LockForDeletion();

    mutable std::shared_mutex guard_;
    std::atomic<bool> started_{false};
    std::unique_ptr<COMD> comd_;
    std::unique_ptr<Message> message_;
    plat::Handle mainChannel_ = plat::kNullHandle;
    bool channelOpen_ = false;
    bool slotsKept_ = false;  // the stop kept slots, with their devices, until the process ends
    SlotThreads slotThreads_;
};
