// The process's door for other processes: one listening SOCK_SEQPACKET socket in the runtime directory
// ("ui-<pid>.sock", mode 0660) and one I/O thread. The thread accepts connections, notes the peer the
// kernel reports (SO_PEERCRED), reads each connection's hello and hands the connection to the thread
// queue it names; from then on that thread reads it itself, so a message costs no extra hop. A
// connection that stays silent is closed after a while, and no peer may keep more than its share of
// connections waiting (PendingConnections.h). The I/O thread also watches the fds of threads that sleep in
// msgWaitForMultipleObjects, and signals their wait event when one gets ready, and the runtime directory:
// a member of its group may delete or replace our socket file or our windows' file, which the thread
// puts back at once (a new socket under the same name; the windows' file as it was).
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/transport/PendingConnections.h"

namespace plat::ui {

class Endpoint {
  public:
    // The endpoint of this process, started on first use; null with `error` when it cannot be.
    static Endpoint* get(uint32_t& error);
    // The socket address of a process's endpoint; false when the runtime directory is refused or too long.
    static bool socketAddress(uint32_t pid, sockaddr_un& out);

    // Signal thread `threadId`'s wait event once `fd` is readable; unwatch before closing the fd.
    void watch(int fd, uint32_t threadId);
    void unwatch(int fd);

  private:
    uint32_t start();
    // A listening socket bound to `address` (mode 0660, of the directory's group).
    static uint32_t listenAt(const sockaddr_un& address, int& fd);
    // Serves `fd` from now on, and notes the socket file now at our path as ours.
    uint32_t addListener(int fd);
    // Something changed in the runtime directory: our socket and our windows' file go back where they
    // belong when they went or were replaced.
    void directoryChanged();
    void reassertSocket();
    void run();
    int waitTimeout();
    void acceptAll(int listenFd);
    void readHello(int fd);
    void closeExpired();

    // What came first on a connection.
    struct FirstPacket {
        bool arrived = false;  // anything at all, or the end
        bool hello = false;
        uint32_t threadId = 0;
    };
    static FirstPacket readFirstPacket(int fd);
    static void handOver(int fd, const PendingConnections::Peer& peer, const FirstPacket& first);

    std::vector<int> listenFds_;  // touched by the endpoint's thread only, once started
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
    int inotifyFd_ = -1;
    int epollFd_ = -1;
    std::mutex lock_;
    PendingConnections pending_;  // accepted, hello not read yet
};

}  // namespace plat::ui
