// The serial-port component the cash drawer link drives: a COM class of its own (kSerialPortClsid)
// whose factory interface opens a port by number and gives a port object. The port object takes its
// settings, writes byte arrays, and reports received bytes to the sinks of its _ISerialPortEvents
// connection point: DISPID 1 with a VARIANT holding the bytes as an array of unsigned bytes, DISPID 2
// and 3 with one long each (line events and errors).
#pragma once

#include "platform/com/Dispatch.h"

namespace opos {

inline constexpr plat::CLSID kSerialPortClsid{
    0x3E0B6A10, 0x5C2D, 0x4F71, {0x8A, 0x43, 0x6D, 0x0E, 0x21, 0x9B, 0x70, 0x11}};
inline constexpr plat::IID IID__ISerialPortEvents{
    0x3E0B6A13, 0x5C2D, 0x4F71, {0x8A, 0x43, 0x6D, 0x0E, 0x21, 0x9B, 0x70, 0x11}};

inline constexpr plat::DISPID kSerialPortReceived = 1;
inline constexpr plat::DISPID kSerialPortLineEvent = 2;
inline constexpr plat::DISPID kSerialPortError = 3;

class ISerialPort : public plat::IUnknown {
  public:
    static constexpr plat::IID kIid{
        0x3E0B6A12, 0x5C2D, 0x4F71, {0x8A, 0x43, 0x6D, 0x0E, 0x21, 0x9B, 0x70, 0x11}};
    virtual plat::HRESULT SetBaudRate(int32_t baud) = 0;
    virtual plat::HRESULT SetDataBits(int32_t bits) = 0;
    // 0 none, 1 odd, 2 even.
    virtual plat::HRESULT SetParity(int32_t parity) = 0;
    // 0 one stop bit, 2 two.
    virtual plat::HRESULT SetStopBits(int32_t stopBits) = 0;
    // Milliseconds a read may wait for more bytes of one burst, and a write for the line.
    virtual plat::HRESULT SetReadTimeout(int32_t ms) = 0;
    virtual plat::HRESULT SetWriteTimeout(int32_t ms) = 0;
    // Writes the bytes of a one-dimensional byte array; `flush` non-zero waits until they are sent.
    virtual plat::HRESULT Write(plat::VARIANT data, int32_t flush) = 0;

  protected:
    ~ISerialPort() override = default;
};

class ISerialPortFactory : public plat::IUnknown {
  public:
    static constexpr plat::IID kIid{
        0x3E0B6A11, 0x5C2D, 0x4F71, {0x8A, 0x43, 0x6D, 0x0E, 0x21, 0x9B, 0x70, 0x11}};
    // Opens port COM<portNumber>: the device the registry maps it to (platform/registry,
    // HKEY_LOCAL_MACHINE "SOFTWARE\ZUN\Vesk\SerialPorts", value "COM<n>"), else /dev/ttyS<n-1>.
    virtual plat::HRESULT OpenPort(int32_t portNumber, ISerialPort** port) = 0;

  protected:
    ~ISerialPortFactory() override = default;
};

}  // namespace opos
