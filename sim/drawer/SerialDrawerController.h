// The microcontroller of a serial cash drawer: up to two drawers behind one serial line. It answers
// 0x06 with its status byte, switches unsolicited status reporting on and off with 0x1B 0x06, opens
// drawer 1 on 0x07 and drawer 2 on 0x1B 0x07; a person closes a drawer by hand. While reporting is on
// every change of a drawer is sent at once as a status byte.
//
// Status byte: 0x04 reporting on, 0x10 drawer 1 present, 0x40 drawer 1 open, 0x08 drawer 2 present,
// 0x20 drawer 2 open. Bits 0x80, 0x02 and 0x01 are never set.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class SerialDrawerController {
  public:
    static constexpr uint8_t kStatusRequest = 0x06;
    static constexpr uint8_t kOpenDrawer = 0x07;
    static constexpr uint8_t kEscape = 0x1B;

    SerialDrawerController(bool drawer1Present = true, bool drawer2Present = false);

    // Takes bytes from the line; what the controller sends back.
    std::vector<uint8_t> receive(std::span<const uint8_t> bytes);
    // A person closes drawer 1 or 2; the status byte to send when reporting is on.
    std::vector<uint8_t> closeByHand(int drawer);
    // A drawer is plugged in or pulled out.
    std::vector<uint8_t> setPresent(int drawer, bool present);

    uint8_t status() const;
    bool isOpen(int drawer) const { return open_[index(drawer)]; }
    bool isPresent(int drawer) const { return present_[index(drawer)]; }
    bool reporting() const { return reporting_; }

  private:
    static int index(int drawer) { return drawer == 2 ? 1 : 0; }
    std::vector<uint8_t> changed() const;
    void open(int drawer);

    bool present_[2];
    bool open_[2] = {false, false};
    bool reporting_ = false;
    bool escape_ = false;
};

}  // namespace sim
