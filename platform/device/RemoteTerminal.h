// A client process's connection to kivsim (the protocol of contracts/KivsimWire.h): the names kivsim serves,
// and the calls RemoteDeviceFile makes for the files opened through it. A caller waiting for its answer reads
// the socket itself when no other thread does; the reader thread reads whenever no caller waits, so the ends
// of pending requests arrive with nobody waiting. Whoever reads a frame hands it to the call that waits for
// it, or completes the pending request it ends.
//
// When the connection ends (kivsim stopped or died, a frame that does not check, stop()), every call
// still waiting and every request still pending ends with ERROR_DEVICE_NOT_CONNECTED, later calls fail
// the same way at once, and the `lost` callback given to start() runs once, from the reader thread.
// Before any of that, the `breaking` callback runs once, on the thread that finds the connection gone,
// while no call can yet have failed because of it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/device/DeviceRequest.h"
#include "platform/device/KivsimFrames.h"

namespace plat {

class RemoteTerminal : public std::enable_shared_from_this<RemoteTerminal> {
  public:
    // Connects to the socket and asks for the names. Null with `error`: ERROR_FILE_NOT_FOUND when no
    // kivsim listens there, ERROR_ACCESS_DENIED when it refuses us or what listens there is neither
    // ours, root's nor the socket directory's owner's (no kivsim), ERROR_DEVICE_NOT_CONNECTED when it
    // ends the connection or answers out of protocol, else the socket's error.
    static std::shared_ptr<RemoteTerminal> connect(const std::filesystem::path& socketPath, uint32_t& error);
    ~RemoteTerminal();
    RemoteTerminal(const RemoteTerminal&) = delete;
    RemoteTerminal& operator=(const RemoteTerminal&) = delete;

    const std::vector<std::string>& names() const { return names_; }
    bool connected() const;

    // Starts the reader thread.
    void start(std::function<void()> lost, std::function<void()> breaking = {});
    // Ends the connection and waits for the reader thread (never call it from `lost`).
    void stop();

    // Opens a file: 0 and its id, or an error.
    uint32_t open(const DeviceOpen& request, uint32_t& fileId);
    // Sends a request and returns once kivsim dispatched it: completed then, or pending until kivsim
    // reports its end.
    void ioctl(uint32_t fileId, const std::shared_ptr<DeviceRequest>& request);
    // Asks kivsim to cancel a pending request of the file (its end comes as usual).
    void cancel(uint32_t fileId, const std::shared_ptr<DeviceRequest>& request);
    // Closes the file after its cancelled requests ended: kivsim's close result.
    uint32_t close(uint32_t fileId);

  private:
    // One call in flight: waiting for its answer (open, close, the dispatch of a request) or, for a
    // request, pending after its dispatch.
    struct Call {
        kivsim::wire::Kind awaited;
        uint32_t fileId = 0;
        std::shared_ptr<DeviceRequest> request;  // requests only
        bool answered = false;
        bool pending = false;  // dispatched, not ended
        uint32_t status = 0;
        uint32_t answerFileId = 0;
    };

    explicit RemoteTerminal(int fd);
    bool hello(uint32_t& error);
    void readLoop();
    // Receives and handles one frame: false when the connection ended or broke the protocol.
    // `mayFindNothing`: do not wait (true when there was nothing to read after all).
    bool readOne(std::span<uint8_t> buffer, bool mayFindNothing);
    // Takes the socket for one read (the lock held on entry and on return), hands the socket back and
    // wakes the others; a failed read loses the connection.
    void readTurn(std::unique_lock<std::mutex>& lock, std::span<uint8_t> buffer, bool mayFindNothing);
    bool handle(const kivsim::wire::Frame& frame);
    // Ends a request with the answer of a final Dispatched or a Completed: false when it breaks the
    // protocol (more bytes than the room given).
    static bool finish(DeviceRequest& request, const kivsim::wire::Frame& frame);
    void lose();
    // Registers a call and sends its frame; false (the call removed) when the connection is gone.
    bool begin(uint32_t requestId, const std::shared_ptr<Call>& call, const kivsim::wire::Header& header,
               std::span<const uint8_t> payload);
    void await(std::unique_lock<std::mutex>& lock, const Call& call);
    uint32_t nextRequestId();

    int fd_;
    std::vector<std::string> names_;
    std::thread reader_;
    std::function<void()> lost_;
    std::function<void()> breaking_;

    std::mutex sendLock_;
    mutable std::mutex lock_;
    std::condition_variable answered_;
    bool connected_ = true;
    bool reading_ = false;        // a thread reads the socket: the reader thread or a waiting caller
    size_t awaiting_ = 0;         // callers waiting for their answers (they read while they wait)
    uint32_t lastRequestId_ = 1;  // 1 is the hello's
    std::map<uint32_t, std::shared_ptr<Call>> calls_;
};

}  // namespace plat
