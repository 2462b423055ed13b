// The slot of a serial I/O adapter card (slot type 2): the slot base with the SIO sniffer (class 1600),
// which finds the devices on the card's ports, and the PDEV of the card's local NVRAM at address 0x85
// of the port the adapter names. Init cleans up everything it made when it fails; the subsystem object
// then deletes the slot.
#pragma once

#include <cstdint>

#include "core/slots/SLOT.h"

class SioSlot : public SLOT {
  public:
    static constexpr int kSnifferClass = 1600;
    static constexpr uint8_t kNvramAddress = 0x85;

    // The adapter key is the adapter id the communication driver reported for the slot.
    SioSlot(short adapterKey, short slotNumber, const char* name = "SioSlot");
    ~SioSlot() override;

    // The slot base's Init, the sniffer, the local NVRAM PDEV (its failure does not count), then every
    // PDEV opened: 0, 321 without an adapter, or the failing status after the PDEVs, the NVRAM PDEV and
    // the sniffer were deleted again.
    int Init() override;
    // CreateSniffer(1600).
    int StartSniffer() override;
    // Deletes the PDEVs, the NVRAM PDEV, the sniffer and the adapter: the base's Term result, else the
    // NVRAM PDEV's, else the sniffer's.
    int Term() override;

    // The PDEV of the class the adapter names for its local NVRAM, initialised and linked: 0 (also for a
    // card without local NVRAM), or the failing status. Once made (or found) it is not made again.
    virtual int CreateNvramPdev();
    // Terminates and deletes the local NVRAM PDEV made by CreateNvramPdev: its Term result, or 0.
    virtual int DeleteNvramPdev();

    int nvramCreated = 0;
};
