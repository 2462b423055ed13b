// A COM object whose only interface is IDispatch in dispatch-map form: event sinks and the dispatch
// side of small objects that are not described by a type library.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/DispatchMap.h"

namespace plat {

class DispatchMapObject : public ComObject, public IDispatch {
  public:
    // `map` must outlive the object.
    DispatchMapObject(IUnknown* outer, const DispatchMap* map) : ComObject(outer), map_(map) {}
    VESK_COM_DELEGATE_UNKNOWN

    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t index, LCID, const InterfaceInfo** info) override {
        if (!info) return E_POINTER;
        if (index != 0) return DISP_E_BADINDEX;
        *info = &map_->info();
        return S_OK;
    }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, uint32_t count, LCID,
                          DISPID* ids) override {
        return map_->getIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argError) override {
        return map_->invoke(id, flags, params, result, exception, argError);
    }

  protected:
    void* findInterface(const IID& iid) override {
        return iid == IDispatch::kIid || iid == map_->info().iid ? static_cast<IDispatch*>(this) : nullptr;
    }

  private:
    const DispatchMap* map_;
};

}  // namespace plat
