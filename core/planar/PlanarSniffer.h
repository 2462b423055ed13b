// The planar slot's sniffer (class 1800, built in, at {slot, 0, 0xFE}): on the planar adapter's first
// run it asks the keyboard driver once which keyboard is attached and creates, initialises, links and
// opens the keyboard's PDEV and, when there is a reader, the reader's. A driver that does not open, or
// a keyboard it does not know, leaves the slot with only its sniffer.
#pragma once

#include <cstdint>

#include "core/objects/PDEV.h"

class SLOT;

class PlanarSniffer : public PDEV {
  public:
    static constexpr unsigned short kClassId = 1800;
    static constexpr uint8_t kKeyboardAddress = 0x81;
    static constexpr uint8_t kReaderAddress = 0x82;

    explicit PlanarSniffer(const DeviceID& id);
    ~PlanarSniffer() override;

    // TELL_PLANAR_START looks for the planar devices (once); the slot's other notices are answered 0;
    // every other code goes to PDEV::TellPhys.
    int TellPhys(const VDEV* vdev, int code, uint8_t* buffer, int length) override;

    int planarStarted = 0;  // 1 once the planar devices were looked for

  private:
    void StartPlanarDevices();
    void DetectPlanarDevices();
    // The PDEV of `classId` at `id`, unless one stands there: 0, or the failing status (event 1801
    // unless the device is absent, 317).
    int CreatePlanarPdev(SLOT& slot, const DeviceID& id, int classId);
};
