// kivscan, a stand-in (see USCP.h): SCV is the virtual side of a scanner as far as the scanner plug-in
// needs it. It holds configuration A, which the derived class builds (LoadConfigFields); on acquiring
// the scanner it builds the configuration, hands configuration A to the physical device and lets the
// derived class hand over configuration B (UpdatePDEVState). Read takes the oldest queued label; the
// client is told of each new label with POSM_SCAN_DATA_AVAIL and reads it with a read of its handle.
#pragma once

#include <cstdint>

#include "core/objects/VDEV.h"

class USCP;

class SCV : public VDEV {
  public:
    SCV(const DeviceID& id, int openHandle, const char* name);
    ~SCV() override;

    using VDEV::Open;
    int Open(const char* name, const char* resourceClass, std::span<PosArgEntry> args) override;
    int Close(int& count) override;
    int AcquirePhysical() override;
    int GetValues(std::span<PosArgEntry> args) override;
    // The oldest label into `buffer`: 0 and its length (0 when none waits), 312 when it does not fit
    // (it stays queued), 315 when not acquired, 322 once after labels were dropped for want of room.
    int Read(std::span<uint8_t> buffer, int& count) override;
    int TellVirt(const PDEV* device, int code, uint8_t* data, int length) override;

    virtual void LoadConfigFields() = 0;
    virtual void UpdatePDEVState();

  protected:
    USCP* Scanner() const;

    uint8_t configA[11] = {};
    int configLength = 0;
};
