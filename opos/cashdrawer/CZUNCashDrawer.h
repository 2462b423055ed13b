// The cash drawer service object ("KIVOPOS.OCASHDRW.SO"): one cash drawer on a serial port behind a
// drawer microcontroller, driven by an OPOS CashDrawer control through ICashDrawer. Apartment-threaded:
// its methods run on the control's thread; besides that, the link's component thread decodes status
// bytes, the event thread calls the control back and WaitForDrawerClose runs a beeper thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "opos/cashdrawer/CCashDrawerCommunications.h"
#include "opos/cashdrawer/CEventNotificationThread.h"
#include "opos/cashdrawer/CashDrawerTypeLib.h"
#include "opos/cashdrawer/ICashDrawer.h"
#include "opos/cashdrawer/SharedClaim.h"
#include "platform/com/ComObject.h"
#include "platform/com/TypeInfo.h"

namespace opos {

class CZUNCashDrawer final : public plat::ComObject, public ICashDrawer, public StatusByteOwner {
  public:
    explicit CZUNCashDrawer(plat::IUnknown* outer);
    // An instance destroyed while still open is closed first: its claim goes back to other processes.
    ~CZUNCashDrawer() override;
    VESK_COM_DELEGATE_UNKNOWN
    VESK_COM_DISPATCH_FROM_TYPEINFO(cashDrawerInterfaceInfo(), static_cast<ICashDrawer*>(this))
    using ICashDrawer::Release;

    plat::HRESULT GetPropertyNumber(int32_t PropIndex, int32_t* lRetValue) override;
    plat::HRESULT SetPropertyNumber(int32_t PropIndex, int32_t lValue) override;
    plat::HRESULT GetPropertyString(int32_t PropIndex, plat::BSTR* pbstrVal) override;
    plat::HRESULT SetPropertyString(int32_t PropIndex, plat::BSTR bstrVal) override;
    plat::HRESULT OpenService(plat::BSTR DeviceClass, plat::BSTR DeviceName, plat::IDispatch* pIDispatch,
                              int32_t* plRetVal) override;
    plat::HRESULT Close(int32_t* plRetVal) override;
    plat::HRESULT Claim(int32_t Timeout, int32_t* plRetValue) override;
    plat::HRESULT Release(int32_t* plRetVal) override;
    plat::HRESULT CheckHealth(int32_t Level, int32_t* plRetVal) override;
    plat::HRESULT DirectIO(int32_t Command, int32_t* pData, plat::BSTR* pString, int32_t* plRetVal) override;
    plat::HRESULT COFreezeEvents(int8_t Freeze, int32_t* plRetVal) override;
    plat::HRESULT OpenDrawer(int32_t* lpRetVal) override;
    plat::HRESULT WaitForDrawerClose(int32_t BeepTimeout, int32_t BeepFrequency, int32_t BeepDuration,
                                     int32_t BeepDelay, int32_t* plRetVal) override;

    // The status byte decoding (on the component's thread).
    void SetStatusByte(uint8_t status) override;
    uint8_t GetStatusByte();
    // How many status bytes have arrived since the service opened.
    uint32_t StatusBytesReceived();
    bool DrawerIsPresent(std::optional<uint8_t> status = std::nullopt);
    bool DrawerIsOpen();
    // What the interactive health check watches and uses.
    plat::Handle statusPulseEvent() const { return statusPulse_; }
    // Shared: the dialog holds the link for as long as it uses it, whatever closes the device meanwhile.
    plat::ComPtr<CCashDrawerCommunications> link() const { return link_; }

    // Live instances of this library, for DllCanUnloadNow.
    static std::atomic<int>& liveInstances();

  protected:
    void* findInterface(const plat::IID& iid) override;

  private:
    void SetResultCodes(int32_t code, int32_t extended);
    // SetStatusByte's work, under the status lock.
    void setStatusByteLocked(uint8_t now);
    int32_t SetBinaryConversion(int32_t value);
    void SetDeviceEnabled(int32_t value);
    void SetFreezeEvents(int32_t value);
    int32_t SetPowerNotify(int32_t value);
    bool GetDeviceEnabled();
    bool GetFreezeEvents();
    int32_t GetPowerNotify();
    int32_t GetPowerState();
    bool IsClaimedElsewhere();
    int32_t openService(const std::string& deviceClass, plat::IDispatch* sink);
    int32_t healthCheckInternal();
    uint32_t beeperThread(int32_t frequency, int32_t duration, int32_t delay);

    int32_t claimed_ = 0;
    uint8_t lastStatusByte_ = 0;
    uint32_t statusBytesReceived_ = 0;
    SharedClaim claim_;  // the claim semaphore and the claim test mutex, with the holder's record
    plat::Handle drawerClosed_ = plat::kNullHandle;
    plat::Handle deviceEnabled_ = plat::kNullHandle;
    plat::Handle drawerOpen_ = plat::kNullHandle;
    plat::Handle freeze_ = plat::kNullHandle;
    plat::Handle powerNotify_ = plat::kNullHandle;
    plat::Handle statusReceived_ = plat::kNullHandle;
    plat::Handle statusPulse_ = plat::kNullHandle;
    int32_t binaryConversion_ = 0;
    int32_t state_ = 1;
    int32_t resultCode_ = 0;
    int32_t resultCodeExtended_ = 0;
    int32_t drawerNumber_ = 0;
    plat::ComPtr<CCashDrawerCommunications> link_;
    // Shared with the calls that wait on it: a handler run in such a wait (its messages keep flowing) may
    // close the device, and the thread object then lives until the outermost of those waits is over.
    std::shared_ptr<CEventNotificationThread> eventThread_;
    std::string checkHealthText_;
    std::string deviceName_;
    plat::CriticalSection statusLock_;
};

}  // namespace opos
