// The process's door for other processes: one listening SOCK_SEQPACKET socket in the runtime directory
// ("ui-<pid>.sock", mode 0660) and one I/O thread. The thread accepts connections, notes the peer the
// kernel reports (SO_PEERCRED), reads each connection's hello and hands the connection to the thread
// queue it names; from then on that thread reads it itself, so a message costs no extra hop. The I/O
// thread also watches the fds of threads that sleep in msgWaitForMultipleObjects, and signals their
// wait event when one gets ready.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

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
    void acceptAll();
    void readHello(int fd);
    void dropPending(int fd);

    struct Pending {
        uint32_t pid;
        uint32_t uid;
        uint32_t gid;
    };

    int listenFd_ = -1;
    int epollFd_ = -1;
    std::mutex lock_;
    std::unordered_map<int, Pending> pending_;  // accepted, hello not read yet
};

}  // namespace plat::ui
