// The serial-port component's creatable object: it opens port COM<n> (SerialPort::devicePath) as a
// SerialPort, exclusively and only when the device is a terminal, set raw.
#pragma once

#include <cstdint>

#include "opos/serialport/SerialPortInterfaces.h"
#include "platform/com/ComObject.h"

namespace opos {

class SerialPortFactory final : public plat::ComObject, public ISerialPortFactory {
  public:
    explicit SerialPortFactory(plat::IUnknown* outer) : ComObject(outer) {}
    VESK_COM_DELEGATE_UNKNOWN
    plat::HRESULT OpenPort(int32_t portNumber, ISerialPort** port) override;

  protected:
    void* findInterface(const plat::IID& iid) override;
};

}  // namespace opos
