// One end of a SOCK_SEQPACKET connection and the peer the kernel reported for it (SO_PEERCRED).
#pragma once

#include <unistd.h>

#include <cstdint>

namespace plat::ui {

class Connection {
  public:
    Connection() = default;
    Connection(int fd, uint32_t peerPid, uint32_t peerUid, uint32_t peerGid)
        : fd_(fd), peerPid_(peerPid), peerUid_(peerUid), peerGid_(peerGid) {}
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    uint32_t peerPid() const { return peerPid_; }
    uint32_t peerUid() const { return peerUid_; }
    uint32_t peerGid() const { return peerGid_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    uint32_t peerPid_ = 0;
    uint32_t peerUid_ = 0;
    uint32_t peerGid_ = 0;
};

}  // namespace plat::ui
