// The open file descriptors that came with a sent WM_COPYDATA (trySendMessageWithDescriptors), held for
// the window procedure that serves it: the procedure takes those it keeps, and whatever it leaves is
// closed when the procedure returns, so that a sender cannot make us hold descriptors for ever.
#pragma once

#include <unistd.h>

#include <array>
#include <cstddef>

#include "platform/ui/Ui.h"

namespace plat::ui {

class SentDescriptors {
  public:
    SentDescriptors() { fds_.fill(-1); }
    ~SentDescriptors() { closeAll(); }
    SentDescriptors(const SentDescriptors&) = delete;
    SentDescriptors& operator=(const SentDescriptors&) = delete;

    // Holds `fd` from now on; a descriptor beyond kMaxSentDescriptors is closed at once (false).
    bool add(int fd) {
        if (count_ == fds_.size()) {
            ::close(fd);
            return false;
        }
        fds_[count_++] = fd;
        return true;
    }
    size_t count() const { return count_; }
    // Hands descriptor `index` over to the caller; -1 when there is none or it was taken before.
    int take(size_t index) {
        if (index >= count_) return -1;
        const int fd = fds_[index];
        fds_[index] = -1;
        return fd;
    }
    void closeAll() {
        for (int& fd : fds_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        count_ = 0;
    }

  private:
    std::array<int, kMaxSentDescriptors> fds_;
    size_t count_ = 0;
};

}  // namespace plat::ui
