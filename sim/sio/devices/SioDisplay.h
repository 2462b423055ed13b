// The alphanumeric display on an SIO link (address 0x20 in our terminals): {kShowText, text...} makes it
// show exactly that text (at most kMaxDisplayText characters, row after row), {kClearDisplay} shows
// nothing. It never speaks but to say who it is. It keeps what it shows and the history of what it was
// told to show (a clear as an empty text), the last kHistory of them; the power going blanks it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/sio/devices/SioDeviceBehaviour.h"

namespace sim::sio {

class SioDisplay final : public SioDeviceBehaviour {
  public:
    static constexpr size_t kHistory = 64;

    struct State {
        std::string text;    // what it shows now, the bytes as the host sent them
        uint64_t shown = 0;  // texts and clears taken since start
    };

    SioDisplay() : SioDeviceBehaviour(kDisplayIdentity) {}

    State state() const;
    std::vector<std::string> history() const;  // oldest first

  protected:
    bool take(std::span<const uint8_t> message, Messages& answers) override;
    void powerOff() override;

  private:
    void show(std::string text);

    State state_;
    std::deque<std::string> history_;
};

}  // namespace sim::sio
