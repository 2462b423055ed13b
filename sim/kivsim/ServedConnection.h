// kivsim's side of one client process's connection (the protocol of contracts/KivsimWire.h). It serves
// the kernel layer's devices through the kernel, and kivsim's user-mode devices (registered in its own
// device namespace) through the namespace, each opened overlapped (NamespaceFile).
//
// A few service threads take turns at the socket: one reads the next frame, hands the socket to
// another and then works on its frame itself (answering the hello, a cancel, an open, a request or a
// close), so a driver's dispatch that blocks (a card reset waits for the card) holds up nothing else
// of the client, and a request needs no hand-over between threads. A request that waits for an
// interrupt goes pending without holding a thread. Its end comes from the kernel's completing context,
// which sends it itself when the socket takes it at once and nothing waits before it, and otherwise
// queues it for the writer thread, so no driver context ever waits for the client's socket; frames
// leave in the order they were answered.
//
// When the client goes (the socket ends, or a frame does not check) the connection takes no more
// frames, lets the threads finish what they are doing, closes every file the client left open (which
// cancels its pending requests), stops the writer and tells the server it has finished.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/KivsimFrames.h"
#include "platform/nt/Kernel.h"
#include "sim/kivsim/NamespaceFile.h"

namespace kivsim {

class ServedConnection : public std::enable_shared_from_this<ServedConnection> {
  public:
    // Limits per connection.
    static constexpr size_t kMaxFiles = 256;
    static constexpr size_t kMaxLiveRequests = 256;  // running or pending
    static constexpr size_t kMaxServiceThreads = 8;

    // The names served: the kernel's, and those of kivsim's own device namespace.
    struct Names {
        std::vector<std::string> kernel;
        std::vector<std::string> namespaced;
    };

    // Takes `fd` (connected, blocking) of the peer `peerPid` of user `peerUid`. `kernel` is borrowed and
    // outlives the connection; `finished` is called once, from one of its threads, when the connection
    // has ended and released everything.
    ServedConnection(int fd, pid_t peerPid, uid_t peerUid, nt::Kernel& kernel, Names names,
                     std::function<void()> finished);
    ~ServedConnection();
    ServedConnection(const ServedConnection&) = delete;
    ServedConnection& operator=(const ServedConnection&) = delete;

    pid_t peerPid() const { return peerPid_; }
    uid_t peerUid() const { return peerUid_; }
    void start();
    // Ends the connection as if the client had gone.
    void shutdown();
    // Waits until the connection has finished (never from its own threads).
    void join();
    bool finished() const;

  private:
    struct Outgoing {
        wire::Header header;
        std::vector<uint8_t> payload;
    };
    struct Io;
    // A file the client opened: on a kernel device or on a device of the namespace.
    struct File {
        nt::FileRef kernel;
        std::shared_ptr<NamespaceFile> namespaced;
        explicit operator bool() const { return kernel || namespaced; }
    };

    void serviceLoop();
    // Works on one frame; false when it breaks the protocol.
    bool take(const wire::Frame& frame);
    void open(const wire::Frame& frame);
    void ioctl(const wire::Frame& frame);
    void close(const wire::Frame& frame);
    void cancel(const wire::Header& header);
    void namespaceIoctl(const wire::Frame& frame, const std::shared_ptr<NamespaceFile>& file,
                        const std::shared_ptr<Io>& io);
    void ended(const std::shared_ptr<Io>& io, nt::NTSTATUS status, nt::ULONG bytes);
    void namespaceEnded(const std::shared_ptr<Io>& io);
    // The answer of a request that ended (Dispatched or Completed), with the Windows error; the request
    // is forgotten.
    void answer(wire::Kind kind, const Io& io, uint32_t error, nt::ULONG bytes, bool fromKernel);
    // Sends a frame after those before it: at once when nothing waits to go, else through the writer;
    // a completing context (fromKernel) leaves it to the writer also when the socket is full.
    void post(const wire::Header& header, std::vector<uint8_t> payload, bool fromKernel);
    void forget(uint32_t requestId);
    File findFile(uint32_t fileId);
    uint32_t closeFile(const File& file);
    void writeLoop();
    void teardown();

    const int fd_;
    const pid_t peerPid_;
    const uid_t peerUid_;
    nt::Kernel& kernel_;
    const Names names_;
    std::function<void()> finished_;

    mutable std::mutex lock_;
    std::condition_variable turn_;  // the socket is free, or the connection ends
    std::condition_variable finishedChanged_;
    bool reading_ = false;  // a service thread reads the socket
    size_t waiting_ = 0;    // service threads waiting for their turn
    size_t threads_ = 0;    // service threads alive
    bool hello_ = false;
    bool ending_ = false;
    bool done_ = false;
    std::map<uint32_t, File> files_;
    uint32_t lastFileId_ = 0;
    std::map<uint32_t, uint32_t> live_;  // requestId → fileId of every call not answered in full

    std::mutex outLock_;
    std::condition_variable outReady_;
    std::deque<Outgoing> out_;
    bool sending_ = false;  // a frame is on its way out
    bool writerStop_ = false;
    bool broken_ = false;  // a send failed: the client is gone
    std::thread writer_;
};

}  // namespace kivsim
