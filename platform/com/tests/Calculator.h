// A small dual interface the runtime's tests call by name, by DISPID and through its vtable.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/MemberCall.h"

namespace comtest {

using namespace plat;

// The dual interface's vtable methods. Each method returns an HRESULT and gives its result through
// its last pointer parameter.
class ICalculator : public IDispatch {
  public:
    static constexpr IID kIid{0x6B1D2E01, 0x4A11, 0x4C3B, {0x9E, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
    virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
    virtual HRESULT Describe(int32_t value, BSTR* text) = 0;
    virtual HRESULT Fail(int32_t code) = 0;
    virtual HRESULT Twice(int32_t* value) = 0;
    virtual HRESULT Sign(int8_t value, int32_t* sign) = 0;

  protected:
    ~ICalculator() = default;
};

inline constexpr CLSID kCalculatorClsid{
    0x6B1D2E02, 0x4A11, 0x4C3B, {0x9E, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x67}};

// A function-local static built once, on the first call. Parameters flagged FOUT | FRETVAL come
// back as Invoke's result. Twice's by-reference `value` has no retval flag, so it is written back
// through the caller's argument. Sign's VT_I1 parameter makes any argument outside -128..127 fail
// with DISP_E_OVERFLOW.
inline const InterfaceInfo& calculatorInfo() {
    static const InterfaceInfo info{
        ICalculator::kIid,
        "ICalculator",
        "ICalculator Interface",
        true,
        {
            {1,
             "Add",
             DISPATCH_METHOD,
             {{"a", VT_I4}, {"b", VT_I4}, {"sum", VT_I4 | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
             "",
             memberCall<&ICalculator::Add>()},
            {2,
             "Describe",
             DISPATCH_METHOD,
             {{"value", VT_I4}, {"text", VT_BSTR | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
             "",
             memberCall<&ICalculator::Describe>()},
            {3, "Fail", DISPATCH_METHOD, {{"code", VT_I4}}, "", memberCall<&ICalculator::Fail>()},
            {4,
             "Twice",
             DISPATCH_METHOD,
             {{"value", VT_I4 | VT_BYREF}},
             "",
             memberCall<&ICalculator::Twice>()},
            {5,
             "Sign",
             DISPATCH_METHOD,
             {{"value", VT_I1}, {"sign", VT_I4 | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
             "",
             memberCall<&ICalculator::Sign>()},
        }};
    return info;
}

class Calculator : public ComObject, public ICalculator {
  public:
    // `live` counts instances across every test in the process, so tests compare it with a value
    // saved beforehand.
    explicit Calculator(IUnknown* outer) : ComObject(outer) { ++live; }
    ~Calculator() override { --live; }
    VESK_COM_DELEGATE_UNKNOWN
    VESK_COM_DISPATCH_FROM_TYPEINFO(calculatorInfo(), static_cast<ICalculator*>(this))

    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
        if (!sum) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Describe(int32_t value, BSTR* text) override {
        if (!text) return E_POINTER;
        *text = bstrFromAnsi("value " + std::to_string(value));
        return S_OK;
    }
    // Returns its argument as the HRESULT: S_OK succeeds, and a failure code becomes
    // DISP_E_EXCEPTION through Invoke.
    HRESULT Fail(int32_t code) override { return code; }
    HRESULT Twice(int32_t* value) override {
        *value *= 2;
        return S_OK;
    }
    // The result is -1, 0 or 1; a positive value converts the bool `true` to 1.
    HRESULT Sign(int8_t value, int32_t* sign) override {
        *sign = value < 0 ? -1 : value > 0;
        return S_OK;
    }

    static inline std::atomic<int> live{0};

  protected:
    void* findInterface(const IID& iid) override {
        // ICalculator and IDispatch give the same pointer, so the dual vtable and the dispatch
        // side are one interface.
        if (iid == ICalculator::kIid || iid == IDispatch::kIid) return static_cast<ICalculator*>(this);
        return nullptr;
    }
};

}  // namespace comtest
