// The planar slot: the devices attached to the system board rather than to an adapter card, the POS
// keyboard at 0x81 and its magnetic-stripe reader at 0x82, both on port 0. Its adapter (the planar
// adapter, adapter key 0) only drives their output passes; its sniffer (class 1800) asks the keyboard
// driver once, at the adapter's first run, which keyboard is attached and creates their PDEVs.
#pragma once

#include "core/slots/SLOT.h"

class PlnrSlot : public SLOT {
  public:
    // The adapter key is always 0, whatever the driver reported: the built-in planar adapter's row.
    PlnrSlot(short adapterKey, short slotNumber, const char* name = "PlnrSlot");
    ~PlnrSlot() override;

    // The slot base's Init, then the sniffer, opened: 0, 321 without an adapter, or the failing status
    // (the sniffer and any PDEV made are deleted again).
    int Init() override;
    // CreateSniffer(1800).
    int StartSniffer() override;
    // Deletes the PDEVs, the sniffer and the adapter: the base's Term result, else DeleteSniffer's.
    int Term() override;

    static constexpr int kSnifferClass = 1800;
};
