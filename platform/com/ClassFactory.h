// IClassFactory, through which COM makes the objects of a class, and the factory of our own classes.
#pragma once

#include <atomic>

#include "platform/com/ComObject.h"

namespace plat {

class IClassFactory : public IUnknown {
  public:
    static constexpr IID kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(int lock) = 0;

  protected:
    ~IClassFactory() = default;
};

// A static factory for class T (made with createComObject<T>). Its references do not count; server
// locks go to `locks` (the library's own count, for DllCanUnloadNow).
template <class T>
class ClassFactory : public IClassFactory {
  public:
    explicit ClassFactory(std::atomic<int>& locks) : locks_(locks) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = iid == IUnknown::kIid || iid == IClassFactory::kIid ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        return createComObject<T>(outer, iid, out);
    }
    HRESULT LockServer(int lock) override {
        locks_ += lock ? 1 : -1;
        return S_OK;
    }

  private:
    std::atomic<int>& locks_;
};

}  // namespace plat
