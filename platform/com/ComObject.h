// The reference count and identity of a COM object of ours, with aggregation: an object made with an
// outer unknown hands its IUnknown calls to the outer object and is held by the outer through its own
// non-delegating unknown (innerUnknown), which alone counts its references.
//
//     class Thing : public ComObject, public IThing {
//       public:
//         explicit Thing(IUnknown* outer) : ComObject(outer) {}
//         VESK_COM_DELEGATE_UNKNOWN
//       protected:
//         void* findInterface(const IID& iid) override;  // &static_cast<IThing&>(*this) for IThing::kIid
//     };
//     createComObject<Thing>(outer, iid, out);
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/Unknown.h"

namespace plat {

class ComObject {
  public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // The non-delegating unknown: the object's own identity and reference count.
    IUnknown* innerUnknown() { return &inner_; }

  protected:
    explicit ComObject(IUnknown* outer) : inner_(*this), outer_(outer ? outer : &inner_) {}
    virtual ~ComObject() = default;

    // The interface pointer for `iid` (IUnknown is answered by the base), or null.
    virtual void* findInterface(const IID& iid) = 0;

    HRESULT outerQueryInterface(const IID& iid, void** out) { return outer_->QueryInterface(iid, out); }
    uint32_t outerAddRef() { return outer_->AddRef(); }
    uint32_t outerRelease() { return outer_->Release(); }

  private:
    class Inner : public IUnknown {
      public:
        explicit Inner(ComObject& self) : self_(self) {}
        HRESULT QueryInterface(const IID& iid, void** out) override;
        uint32_t AddRef() override { return ++refs_; }
        uint32_t Release() override;

      private:
        ComObject& self_;
        std::atomic<uint32_t> refs_{0};
    };

    Inner inner_;
    IUnknown* outer_;
};

inline HRESULT ComObject::Inner::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    void* found = iid == IUnknown::kIid ? static_cast<IUnknown*>(this) : self_.findInterface(iid);
    *out = found;
    if (!found) return E_NOINTERFACE;
    // A delegating interface counts on the outer object, which counts on us when it is us.
    static_cast<IUnknown*>(found)->AddRef();
    return S_OK;
}

inline uint32_t ComObject::Inner::Release() {
    const uint32_t left = --refs_;
    if (left == 0) delete &self_;
    return left;
}

#define VESK_COM_DELEGATE_UNKNOWN                                                 \
    ::plat::HRESULT QueryInterface(const ::plat::IID& iid, void** out) override { \
        return outerQueryInterface(iid, out);                                     \
    }                                                                             \
    uint32_t AddRef() override {                                                  \
        return outerAddRef();                                                     \
    }                                                                             \
    uint32_t Release() override {                                                 \
        return outerRelease();                                                    \
    }

// Makes a T(outer, args...) and asks it for `iid`. Aggregation is only allowed for IUnknown, as the
// rules require: the outer object must hold the inner's own identity.
template <class T, class... Args>
HRESULT createComObject(IUnknown* outer, const IID& iid, void** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T(outer, std::forward<Args>(args)...);
    if (!object) return E_OUTOFMEMORY;
    IUnknown* inner = object->innerUnknown();
    inner->AddRef();
    HRESULT hr;
    if (outer) {
        *out = inner;
        hr = S_OK;
    } else {
        hr = inner->QueryInterface(iid, out);
        inner->Release();
    }
    return hr;
}

}  // namespace plat
