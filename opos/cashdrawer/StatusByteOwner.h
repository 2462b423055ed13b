// What the link to the drawer (CCashDrawerCommunications) hands each received byte to: the service
// object's status byte decoding, on the serial component's thread.
#pragma once

#include <cstdint>

namespace opos {

class StatusByteOwner {
  public:
    virtual void SetStatusByte(uint8_t status) = 0;

  protected:
    ~StatusByteOwner() = default;
};

}  // namespace opos
