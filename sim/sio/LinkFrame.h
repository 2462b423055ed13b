// One frame on a serial link of the card: the port it travels on, the device address, the control
// byte, the data and the two check bytes as they were on the line.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/sio/LinkCrc.h"

namespace sim::sio {

struct LinkFrame {
    uint8_t port = 0;
    uint8_t address = 0;
    uint8_t control = 0;
    std::vector<uint8_t> data;
    uint16_t check = 0;

    // A frame with a correct check sequence.
    static LinkFrame make(uint8_t port, uint8_t address, uint8_t control,
                          std::span<const uint8_t> data = {}) {
        LinkFrame f{port, address, control, {data.begin(), data.end()}, 0};
        f.check = f.expectedCheck();
        return f;
    }
    // The check over address, control and data.
    uint16_t expectedCheck() const {
        std::vector<uint8_t> covered{address, control};
        covered.insert(covered.end(), data.begin(), data.end());
        return linkCrc(covered);
    }
    bool checkOk() const { return check == expectedCheck(); }
};

}  // namespace sim::sio
