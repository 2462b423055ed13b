// The POS keyboard on the system board (address 0x81 of the planar slot), one class for the five
// keyboard classes of kivkbdsp; the class id only chooses the subtype, and so the device.dat line.
//
// The keyboard reaches its driver through a channel of its own ("\\.\KBD$"), opened at Init: a driver
// that does not open makes the device absent (317). The first Open enables the keyboard (request 104),
// starts the reader thread and confirms the device; Term stops the thread, which closes the channel.
//
// Input, on the reader's thread:
// - a key becomes POSM_KBD_WM_CHAR for the virtual device that holds the keyboard acquired, under
//   the keyboard's lock; with no owner the key is dropped and counted (GetMsgsLost);
// - a card swipe is handed, as its raw track bytes, to the reader PDEV at {slot, port, 0x82} through
//   ProcessInput, under the slot's lock and then the reader's (the card reader shares the keyboard's
//   driver, and a second pending read on the same driver would take keys away from this one); with no
//   reader on the slot the swipe is dropped and counted here;
// - a failed read takes the keyboard offline, and the reader ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "core/objects/PDEV.h"
#include "platform/base/Handle.h"
#include "plugins/planar/KeyboardReader.h"

namespace planar {

class KeyboardPdev : public PDEV, private KeyboardReader::Sink {
  public:
    KeyboardPdev(const DeviceID& id, uint8_t deviceSubtype, int32_t vdevClass);
    // A device deleted without Term still stops its reader and closes its channel.
    ~KeyboardPdev() override;

    using PDEV::Init;
    using PDEV::Open;

    // 0; 317 when the keyboard driver does not open; PDEV::Init's failure (the channel is closed).
    int Init() override;
    // PDEV::Open; the first one also enables the keyboard (306 when the driver refuses), starts the
    // reader (301 when it cannot) and confirms the device. A failed open takes its count back.
    int Open(const VDEV* vdev) override;
    // Stops the reader and closes the channel, goes offline, then PDEV::Term.
    int Term() override;
    // Keys no application held the keyboard for, and swipes no reader took.
    int GetMsgsLost() override;

  private:
    void OnInput(uint16_t kind, std::span<const uint8_t> data) override;
    void OnReadFailed(int status) override;
    void HandleKey(std::span<const uint8_t> data);
    void HandleSwipe(std::span<const uint8_t> data);
    void StopInput();

    plat::Handle channel_ = plat::kNullHandle;
    bool channelOpen_ = false;  // opened and not handed to the reader
    bool started_ = false;
    KeyboardReader reader_;
    std::atomic<int> msgsLost_{0};
};

}  // namespace planar
