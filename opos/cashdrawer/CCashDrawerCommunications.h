// The link to the drawer microcontroller: owns the serial-port component's port object and makes every
// call into the component on a thread of its own, one command at a time, while the service object's
// thread waits for it (serving no messages, so no second command can come meanwhile). Received bytes
// come on the component's thread and go to the owner's status byte decoding, once the first open command
// has finished.
#pragma once

#include <cstdint>
#include <span>

#include "opos/cashdrawer/StatusByteOwner.h"
#include "opos/serialport/SerialPortInterfaces.h"
#include "platform/com/ComObject.h"
#include "platform/sync/Sync.h"

namespace opos {

class CCashDrawerCommunications final : public plat::ComObject, public plat::IDispatch {
  public:
    explicit CCashDrawerCommunications(plat::IUnknown* outer);
    ~CCashDrawerCommunications() override;
    VESK_COM_DELEGATE_UNKNOWN

    // Creates the events and the link thread; 0 when one of them cannot be made.
    int StartLink(StatusByteOwner* owner);
    int OpenPort(int32_t portNumber, int32_t baudRate);
    void ClosePort();
    int Write(std::span<const uint8_t> bytes);
    int RequestStatus();
    int ToggleStatusReporting();
    int SendOpenDrawer(int32_t drawerNumber);

    // The port's events (_ISerialPortEvents).
    plat::HRESULT GetTypeInfoCount(uint32_t* count) override;
    plat::HRESULT GetTypeInfo(uint32_t, plat::LCID, const plat::InterfaceInfo**) override;
    plat::HRESULT GetIDsOfNames(const plat::IID&, const plat::OLECHAR* const*, uint32_t, plat::LCID,
                                plat::DISPID*) override;
    plat::HRESULT Invoke(plat::DISPID id, const plat::IID&, plat::LCID, uint16_t flags,
                         plat::DISPPARAMS* params, plat::VARIANT* result, plat::EXCEPINFO*,
                         uint32_t*) override;

  protected:
    void* findInterface(const plat::IID& iid) override;

  private:
    enum Command { kOpenPort = 0, kWrite = 1, kClosePort = 2 };
    static constexpr uint32_t kNoCookie = 0xFFFFFFFF;

    int run(Command command);
    uint32_t linkThread();
    void openCommand();
    void writeCommand();
    void closeCommand();

    uint32_t cookie_ = kNoCookie;
    StatusByteOwner* owner_ = nullptr;
    plat::ComPtr<ISerialPort> port_;
    Command command_ = kOpenPort;
    plat::Handle stop_ = plat::kNullHandle;
    plat::Handle request_ = plat::kNullHandle;
    plat::Handle done_ = plat::kNullHandle;
    plat::Handle receiveGate_ = plat::kNullHandle;
    std::span<const uint8_t> writeData_;
    int result_ = 0;
    int32_t portNumber_ = 0;
    int32_t baudRate_ = 0;
    plat::Handle thread_ = plat::kNullHandle;
};

}  // namespace opos
