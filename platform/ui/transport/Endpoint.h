// The process's door for other processes: one listening SOCK_SEQPACKET socket in the runtime directory
// ("ui-<pid>.sock", mode 0660) and one I/O thread. Anyone of the directory's group may take that name
// first (with the sticky bit, nobody but its owner may then remove what stands there): the socket then
// takes a fresh name, "ui-<pid>.<tag>.sock", whose tag the process's windows' file tells its senders
// (WindowDirectory.h). The thread accepts connections, notes the peer the
// kernel reports (SO_PEERCRED), reads each connection's hello and hands the connection to the thread
// queue it names; from then on that thread reads it itself, so a message costs no extra hop. A
// connection that stays silent is closed after a while, and no peer may keep more than its share of
// connections waiting (PendingConnections.h). The I/O thread also watches the fds of threads that sleep in
// msgWaitForMultipleObjects, and signals their wait event when one gets ready, and the runtime directory:
// where it lacks the sticky bit, a member of its group may delete or replace our socket file or our
// windows' file, which the thread puts back at once (a new socket under the same name, in place of the
// old one; the windows' file as it was). A repair that fails is said on standard error and tried again
// every second until it works.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ui/transport/PendingConnections.h"

namespace plat::ui {

class Endpoint {
  public:
    // The endpoint of this process, started on first use; null with `error` when it cannot be.
    static Endpoint* get(uint32_t& error);
    // The socket address of a process's endpoint, under the tag its windows' file tells (empty: none);
    // false when the runtime directory is refused or too long.
    static bool socketAddress(uint32_t pid, sockaddr_un& out, std::string_view tag = {});
    // The tag of this process's socket name: empty while it has the plain name (or none yet).
    static const char* socketTag();
    // Whether `tag` may stand in a socket's name (what a windows' file says is checked before use).
    static bool validTag(std::string_view tag);

    // Signal thread `threadId`'s wait event once `fd` is readable; unwatch before closing the fd.
    void watch(int fd, uint32_t threadId);
    void unwatch(int fd);

  private:
    uint32_t start();
    // A new listening socket (mode 0660, of the directory's group) at our path, over whatever is there:
    // 0 with its descriptor and the identity of its file, or an error. With `fresh`, a path that
    // another user holds gives way to a fresh name, which is ours from then on.
    static uint32_t listenAtOurPath(int& fd, struct stat& file, bool fresh = false);
    // Serves `fd` from now on; `file` is its socket file at our path.
    uint32_t addListener(int fd, const struct stat& file);
    // Serves the connections that reached the listener and closes it.
    void retireListener();
    // Something changed in the runtime directory (or a repair is due again): our socket and our
    // windows' file go back where they belong when they went or were replaced.
    void directoryChanged();
    void reassert();
    // 0, or the error that kept our socket from being put back.
    uint32_t reassertSocket();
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

    // Touched by the endpoint's thread only, once started.
    int listenFd_ = -1;
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
    uint64_t repairDue_ = 0;    // when a failed repair is tried again (0: none failed)
    bool socketLost_ = false;   // the socket could not be put back: said once until it is
    bool windowsLost_ = false;  // the same for the windows' file
    int inotifyFd_ = -1;
    int epollFd_ = -1;
    std::mutex lock_;
    PendingConnections pending_;  // accepted, hello not read yet
};

}  // namespace plat::ui
