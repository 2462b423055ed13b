// The process's door for other processes: one listening SOCK_SEQPACKET socket in the runtime directory
// ("ui-<pid>.sock", mode 0660) and one I/O thread. The thread accepts connections, notes the peer the
// kernel reports (SO_PEERCRED), reads each connection's hello and hands the connection to the thread
// queue it names; from then on that thread reads it itself, so a message costs no extra hop. A
// connection that stays silent is closed after a while, and no peer may keep more than its share of
// connections waiting (PendingConnections.h). The I/O thread also watches the fds of threads that sleep in
// msgWaitForMultipleObjects, and signals their wait event when one gets ready.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/ui/PendingConnections.h"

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
    void run();
    int waitTimeout();
    void acceptAll();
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

    int listenFd_ = -1;
    int epollFd_ = -1;
    std::mutex lock_;
    PendingConnections pending_;  // accepted, hello not read yet
};

}  // namespace plat::ui
