#include "plugins/sio/SioOutputVdev.h"

#include "core/objects/PDEV.h"
#include "core/requests/PosStatus.h"
#include "core/slots/ADAPTER.h"
#include "plugins/sio/SioOutput.h"

namespace sioplug {

SioOutputVdev::SioOutputVdev(const DeviceID& id, int handleNumber, const char* name, bool readsStatus)
    : VDEV(id, handleNumber, name), readsStatus_(readsStatus) {}

SioOutput* SioOutputVdev::OnlineOutput() const {
    if (pdev == nullptr || !pdev->Confirmed(deviceId.address)) return nullptr;
    return dynamic_cast<SioOutput*>(pdev);
}

int SioOutputVdev::Write(std::span<const uint8_t> data, int& count) {
    count = 0;
    // Only an acquired device is locked for the request: nothing of it is touched before.
    if (!Acquired()) return POSERR_SYS_NOT_ACQUIRED;
    SioOutput* output = OnlineOutput();
    if (output == nullptr) return POSERR_SYS_DEVICE_OFFLINE;
    const int rc = output->TakeWrite(data);
    if (rc != POS_SUCCESS) return rc;
    count = static_cast<int>(data.size());
    // The slot's service thread sends the write at its next pass, which otherwise comes when the card
    // next hands the window over or the thread's wait runs out. Asked for its buffer, the card hands the
    // window over at once, and its interrupt ends the thread's wait now.
    if (pdev->adapter != nullptr) pdev->adapter->RequestBuffer();
    return rc;
}

int SioOutputVdev::Read(std::span<uint8_t> buffer, int& count) {
    if (!readsStatus_) return VDEV::Read(buffer, count);
    count = 0;
    const SioOutput* output = OnlineOutput();
    if (output == nullptr) return POSERR_SYS_DEVICE_OFFLINE;
    if (buffer.empty()) return POSERR_SYS_BUFFER_TOO_SMALL;
    uint8_t status = 0;
    if (!output->LastStatus(status)) return POS_SUCCESS;
    buffer[0] = status;
    count = 1;
    return POS_SUCCESS;
}

}  // namespace sioplug
