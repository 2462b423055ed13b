// The identification class of an address whose device class stands in a row of its own (the printer
// at 0x35, the cash drawer at 0x54): it asks the device who it is, after the first reset and after
// every reset since, and once the device names the expected type it puts that class in its place
// (CreateNewDevice). A device that names another type is acknowledged and left as it is, logged once.
#pragma once

#include <cstdint>

#include "core/sio/Oracle.h"

namespace sioplug {

class SioIdentifier : public Oracle {
  public:
    SioIdentifier(const DeviceID& id, const char* name, uint8_t type, long deviceClass);

    void InSequenceMsgRcvd(const unsigned char* data, int length) override;
    // The identify request is pending again.
    void ResetComplete() override;

  private:
    uint8_t type_;
    long deviceClass_;
    bool wrongLogged_ = false;
};

}  // namespace sioplug
