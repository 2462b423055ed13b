/*
 * SCV leaves open, close and value queries to VDEV. Acquiring also builds the derived class's
 * configuration, hands configuration A to the USCP scanner and then calls the UpdatePDEVState
 * hook. A USCP label-queued notice becomes a POSM_SCAN_DATA_AVAIL message carrying the queue
 * length, and reads take labels from the scanner's queue.
 */
#include "standins/kivscan/SCV.h"

#include "contracts/ClientCodes.h"
#include "standins/kivscan/USCP.h"

SCV::SCV(const DeviceID& id, int openHandle, const char* name) : VDEV(id, openHandle, name) {}

SCV::~SCV() = default;

USCP* SCV::Scanner() const {
    // This gives null when there is no physical device or it is not a USCP, and every caller then
    // skips the scanner step.
    return dynamic_cast<USCP*>(pdev);
}

int SCV::Open(const char* name, const char* resourceClass, std::span<PosArgEntry> args) {
    return VDEV::Open(name, resourceClass, args);
}

int SCV::Close(int& count) {
    return VDEV::Close(count);
}

int SCV::GetValues(std::span<PosArgEntry> args) {
    return VDEV::GetValues(args);
}

int SCV::AcquirePhysical() {
    const int rc = VDEV::AcquirePhysical();
    if (rc != 0) return rc;
    LoadConfigFields();
    // USCP::TellPhys accepts configuration A only when the length is 11, so LoadConfigFields must
    // set configLength to 11 for it to be taken.
    if (USCP* scanner = Scanner()) scanner->TellPhys(this, USCP::kTellConfigA, configA, configLength);
    UpdatePDEVState();
    return 0;
}

void SCV::UpdatePDEVState() {}

int SCV::Read(std::span<uint8_t> buffer, int& count) {
    count = 0;
    // count is already zero, so a refused read reports no bytes.
    if (!Acquired()) return POSERR_SYS_NOT_ACQUIRED;
    USCP* scanner = Scanner();
    // Without a scanner the read succeeds empty, the same as an empty queue.
    return scanner ? scanner->TakeLabel(buffer, count) : 0;
}

int SCV::TellVirt(const PDEV* device, int code, uint8_t*, int) {
    if (code != USCP::kTellLabelQueued) return VDEV::TellVirt(device, code, nullptr, 0);
    const USCP* scanner = Scanner();
    // The parameter is the queue length at this moment; for example, 3 when two earlier labels are
    // still unread.
    PostQueueMsg(POSM_SCAN_DATA_AVAIL, 0, scanner ? static_cast<uint32_t>(scanner->QueuedLabels()) : 0);
    return 0;
}
