// One message of the host to a device, held by value: the links keep the message they sent until the
// device acknowledges it, on the slot's service thread, where nothing may allocate.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/sio/SioClasses.h"

namespace sioplug {

class SioMessage {
  public:
    SioMessage() = default;
    // The kind and as much of `data` as fits.
    explicit SioMessage(uint8_t kind, std::span<const uint8_t> data = {}) {
        bytes_[0] = kind;
        const size_t taken = std::min(data.size(), bytes_.size() - 1);
        std::copy_n(data.begin(), taken, bytes_.begin() + 1);
        length_ = 1 + taken;
    }

    bool empty() const { return length_ == 0; }
    uint8_t kind() const { return empty() ? 0 : bytes_[0]; }
    std::span<const uint8_t> bytes() const { return {bytes_.data(), length_}; }
    void clear() { length_ = 0; }

  private:
    std::array<uint8_t, kMaxMessage> bytes_{};
    size_t length_ = 0;
};

}  // namespace sioplug
