// A serial port on termios: a real port on a terminal, a pseudo-terminal in tests and under kivsim.
// Received bytes go to the event sinks from a reader thread of the port's own, in order, until the
// port is closed (its last reference released) or the line hangs up (one DISPID 3 event then).
// A port has one opener at a time: the factory (SerialPortFactory) opens the device exclusively, and a
// port another process (or another port object) holds is refused. The device is read without blocking, so the
// reader stops as soon as the port is closed, whatever the line does.
#pragma once

#include <termios.h>

#include <atomic>
#include <string>
#include <thread>

#include "opos/serialport/SerialPortInterfaces.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"

namespace opos {

class SerialPort final : public plat::ComObject, public ISerialPort, public plat::IConnectionPointContainer {
  public:
    SerialPort(plat::IUnknown* outer, int fd);
    ~SerialPort() override;
    VESK_COM_DELEGATE_UNKNOWN

    plat::HRESULT SetBaudRate(int32_t baud) override;
    plat::HRESULT SetDataBits(int32_t bits) override;
    plat::HRESULT SetParity(int32_t parity) override;
    plat::HRESULT SetStopBits(int32_t stopBits) override;
    plat::HRESULT SetReadTimeout(int32_t ms) override;
    plat::HRESULT SetWriteTimeout(int32_t ms) override;
    plat::HRESULT Write(plat::VARIANT data, int32_t flush) override;
    plat::HRESULT FindConnectionPoint(const plat::IID& iid, plat::IConnectionPoint** out) override;

    // The device path of port COM<n>; empty for a number out of range.
    static std::string devicePath(int32_t portNumber);

  protected:
    void* findInterface(const plat::IID& iid) override;

  private:
    void readLoop();
    void fire(plat::DISPID id, plat::VARIANT& arg);
    plat::HRESULT applyAttribute(void (*change)(::termios&, int32_t), int32_t value);

    int fd_;
    std::atomic<int> writeTimeoutMs_{750};
    int wake_[2] = {-1, -1};  // the reader's stop pipe
    plat::ConnectionPoint events_;
    std::thread reader_;
};
}  // namespace opos
