// kivsim's listening side: the socket "kivsim.sock" in the runtime directory (mode 0660; the directory
// is 0770 or 01770, and the socket is given its mode before it takes its name there: StagingFolder.h),
// one ServedConnection per client process. A peer the kernel names as another user outside
// the socket's group is refused with ERROR_ACCESS_DENIED, and one beyond kMaxConnections with
// ERROR_BUSY, each before its hello is read. The connections are shared out: a user other than kivsim's
// own and root holds at most its share of them (VESK_KIVSIM_SHARE, else kDefaultConnectionShare), and
// all such users together leave kOwnerRoom to kivsim's own user (the device server, the UPS monitor)
// and root; a connection beyond is refused with ERROR_BUSY, said once on standard error with the user
// until one of that user's connections is taken again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/nt/Kernel.h"
#include "sim/kivsim/ServedConnection.h"

namespace kivsim {

class KivsimServer {
  public:
    static constexpr size_t kMaxConnections = 64;
    static constexpr size_t kOwnerRoom = 16;
    static constexpr size_t kDefaultConnectionShare = 8;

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
    // Whether a connection of `uid` fits in its share and leaves the owner's room (lock_ held).
    bool fits(uid_t uid);
    void reap();

    nt::Kernel& kernel_;
    const ServedConnection::Names names_;
    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    int reapFd_ = -1;  // an eventfd the connections signal when they finish
    gid_t socketGroup_ = 0;

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<ServedConnection>> connections_;
    size_t share_;
    std::set<uid_t> refusedUsers_;  // refused since they were last let in: said already
};

}  // namespace kivsim
