// Late binding by name, as the OPOS components call one another: an object's IDispatch and the members
// its caller calls, each named once. A member's DISPID is looked up (GetIDsOfNames: IID_NULL, one name,
// the system default locale) the first time it is needed and kept, its failure too, so that a member is
// looked up once for as long as the caller holds the same object. Calls pass the arguments first to
// last (platform/com/Dispatch.h turns them round) in the locale the caller chose. Not thread-safe: one
// thread at a time, or the caller's lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com/Dispatch.h"

namespace opos {

class LateBoundDispatch {
  public:
    // `names`: the members by index; `callLocale`: the locale every call passes.
    LateBoundDispatch(std::vector<std::string_view> names, plat::LCID callLocale);

    // Holds `object` (a reference of its own; null holds nothing). The DISPIDs looked up stay when it is
    // the object they were looked up on, and are forgotten otherwise.
    void Attach(plat::IDispatch* object);
    // Lets go of the object and keeps its DISPIDs for when it is attached again. Only for an object that
    // outlives the caller's hold on it: the same address must mean the same object.
    void Detach();
    // Lets go of the object and forgets its DISPIDs.
    void Reset();

    bool attached() const { return static_cast<bool>(object_); }
    plat::IDispatch* object() const { return object_.get(); }

    // The look-up of a member's DISPID: made the first time, its result kept. E_UNEXPECTED without an
    // object or for a member out of the table.
    plat::HRESULT Resolve(size_t member);
    // Looks every member up in table order; the first failure (S_OK when none).
    plat::HRESULT ResolveAll();
    // The DISPID of a member that resolved; DISPID_UNKNOWN otherwise.
    plat::DISPID Id(size_t member) const;

    // Calls a member: looked up first when it has not been, the look-up's failure returned as it is.
    // `exception` and `argError` are what the object is asked to fill (null: not asked).
    plat::HRESULT Invoke(size_t member, uint16_t flags, plat::VARIANT* argsFirstToLast, uint32_t count,
                         plat::VARIANT* result, plat::EXCEPINFO* exception = nullptr,
                         uint32_t* argError = nullptr);
    // The same through a DISPID the caller knows itself; E_UNEXPECTED without an object.
    plat::HRESULT InvokeId(plat::DISPID id, uint16_t flags, plat::VARIANT* argsFirstToLast, uint32_t count,
                           plat::VARIANT* result, plat::EXCEPINFO* exception = nullptr,
                           uint32_t* argError = nullptr);

  private:
    struct LookUp {
        bool made = false;
        plat::HRESULT hr = plat::S_OK;
        plat::DISPID id = plat::DISPID_UNKNOWN;
    };
    void forget();

    std::vector<std::string_view> names_;
    plat::LCID callLocale_;
    plat::ComPtr<plat::IDispatch> object_;
    const plat::IDispatch* lookedUpOn_ = nullptr;  // the object the kept look-ups were made on
    std::vector<LookUp> lookUps_;
};

}  // namespace opos
