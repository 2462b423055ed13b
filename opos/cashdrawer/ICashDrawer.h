// ICashDrawer: the service object's dual interface, as the OPOS CashDrawer control calls it. The last
// parameter of every method but the two setters is its [out, retval]: the property value for the
// getters, the OPOS result code for the rest.
#pragma once

#include "platform/com/Dispatch.h"

namespace opos {

inline constexpr plat::CLSID CLSID_CashDrawer{
    0x7A43C1E0, 0x2B6D, 0x4E58, {0x9C, 0x31, 0x5E, 0x8F, 0x0A, 0x72, 0x14, 0xD1}};
inline constexpr plat::GUID LIBID_OLMIRACASHDRAWERLib{
    0x7A43C1E2, 0x2B6D, 0x4E58, {0x9C, 0x31, 0x5E, 0x8F, 0x0A, 0x72, 0x14, 0xD1}};

class ICashDrawer : public plat::IDispatch {
  public:
    static constexpr plat::IID kIid{
        0x7A43C1E1, 0x2B6D, 0x4E58, {0x9C, 0x31, 0x5E, 0x8F, 0x0A, 0x72, 0x14, 0xD1}};
    using plat::IUnknown::Release;

    virtual plat::HRESULT GetPropertyNumber(int32_t PropIndex, int32_t* lRetValue) = 0;
    virtual plat::HRESULT SetPropertyNumber(int32_t PropIndex, int32_t lValue) = 0;
    virtual plat::HRESULT GetPropertyString(int32_t PropIndex, plat::BSTR* pbstrVal) = 0;
    virtual plat::HRESULT SetPropertyString(int32_t PropIndex, plat::BSTR bstrVal) = 0;
    virtual plat::HRESULT OpenService(plat::BSTR DeviceClass, plat::BSTR DeviceName,
                                      plat::IDispatch* pIDispatch, int32_t* plRetVal) = 0;
    virtual plat::HRESULT Close(int32_t* plRetVal) = 0;
    virtual plat::HRESULT Claim(int32_t Timeout, int32_t* plRetValue) = 0;
    virtual plat::HRESULT Release(int32_t* plRetVal) = 0;
    virtual plat::HRESULT CheckHealth(int32_t Level, int32_t* plRetVal) = 0;
    virtual plat::HRESULT DirectIO(int32_t Command, int32_t* pData, plat::BSTR* pString,
                                   int32_t* plRetVal) = 0;
    virtual plat::HRESULT COFreezeEvents(int8_t Freeze, int32_t* plRetVal) = 0;
    virtual plat::HRESULT OpenDrawer(int32_t* lpRetVal) = 0;
    virtual plat::HRESULT WaitForDrawerClose(int32_t BeepTimeout, int32_t BeepFrequency, int32_t BeepDuration,
                                             int32_t BeepDelay, int32_t* plRetVal) = 0;

  protected:
    ~ICashDrawer() override = default;
};

}  // namespace opos
