// kivsim's listening side: the socket "kivsim.sock" in the runtime directory (mode 0660; the directory
// is 0770 or 01770, and the socket is given its mode before it takes its name there: StagingFolder.h),
// one ServedConnection per client process. A peer the kernel names as another user outside
// the socket's group is refused with ERROR_ACCESS_DENIED, and one beyond kMaxConnections with
// ERROR_BUSY, each before its hello is read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/Kernel.h"
#include "sim/kivsim/ServedConnection.h"

namespace kivsim {

class KivsimServer {
  public:
    static constexpr size_t kMaxConnections = 64;

    // `kernel` is borrowed and outlives the server; `names` are the device names served: the kernel's,
    // and those the caller registered in this process's device namespace for as long as the server runs.
    KivsimServer(nt::Kernel& kernel, ServedConnection::Names names);
    // stop()
    ~KivsimServer();
    KivsimServer(const KivsimServer&) = delete;
    KivsimServer& operator=(const KivsimServer&) = delete;

    // Binds and listens at `socketPath` (a socket file left there is replaced: the caller holds the
    // runtime directory's kivsim lock). False with `error`.
    bool listen(const std::filesystem::path& socketPath, std::string& error);
    // Serves until `stopFd` becomes readable (kivsim: a signalfd of SIGTERM and SIGINT).
    void run(int stopFd);
    // Ends every connection, which closes the files its client left open, and removes the socket.
    void stop();

    size_t connectionCount() const;

  private:
    void acceptAll();
    void refuse(int fd, uint32_t error);
    void reap();

    nt::Kernel& kernel_;
    const ServedConnection::Names names_;
    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    int reapFd_ = -1;  // an eventfd the connections signal when they finish
    gid_t socketGroup_ = 0;

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<ServedConnection>> connections_;
};

}  // namespace kivsim
