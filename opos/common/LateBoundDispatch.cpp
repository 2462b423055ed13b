/*
 * Each member index owns one LookUp slot: Resolve fills it on first use, and Id and Invoke read it
 * back. Attach, Detach and Reset decide whether the slots survive a change of object by comparing
 * the new pointer with lookedUpOn_. Invoke resolves the member, then passes the kept DISPID to
 * InvokeId, and only InvokeId calls into the object.
 */
#include "opos/common/LateBoundDispatch.h"

#include <utility>

namespace opos {

using namespace plat;

// lookUps_ is sized from names_ after the move; this holds because names_ is declared before
// lookUps_ and so is built first.
LateBoundDispatch::LateBoundDispatch(std::vector<std::string_view> names, LCID callLocale)
    : names_(std::move(names)), callLocale_(callLocale), lookUps_(names_.size()) {}

void LateBoundDispatch::forget() {
    // Refilling with default entries keeps one slot per name, so member indexes stay valid and the
    // next Resolve asks the object again.
    lookUps_.assign(names_.size(), LookUp{});
}

void LateBoundDispatch::Attach(IDispatch* object) {
    object_ = object;
    // The test is against the raw pointer last looked up on, not object_, so a Detach then an
    // Attach of the same address keeps the slots; attaching null after a real object clears them.
    if (object != lookedUpOn_) {
        forget();
        lookedUpOn_ = object;
    }
}

void LateBoundDispatch::Detach() {
    object_.reset();
}

void LateBoundDispatch::Reset() {
    object_.reset();
    forget();
    lookedUpOn_ = nullptr;
}

HRESULT LateBoundDispatch::Resolve(size_t member) {
    // Checked before the slot is touched, since an index past the table would read outside
    // lookUps_.
    if (!object_ || member >= lookUps_.size()) return E_UNEXPECTED;
    LookUp& entry = lookUps_[member];
    if (!entry.made) {
        DISPID id = DISPID_UNKNOWN;
        entry.hr = dispatchIdOf(object_.get(), names_[member], id);
        // A failed look-up still marks the slot made, with DISPID_UNKNOWN, so a name the object
        // does not know costs one GetIDsOfNames and then returns the same failure on every call.
        entry.id = SUCCEEDED(entry.hr) ? id : DISPID_UNKNOWN;
        entry.made = true;
    }
    return entry.hr;
}

HRESULT LateBoundDispatch::ResolveAll() {
    for (size_t member = 0; member < names_.size(); ++member)
        if (const HRESULT hr = Resolve(member); FAILED(hr)) return hr;
    return S_OK;
}

DISPID LateBoundDispatch::Id(size_t member) const {
    if (member >= lookUps_.size() || !lookUps_[member].made || FAILED(lookUps_[member].hr))
        return DISPID_UNKNOWN;
    return lookUps_[member].id;
}

HRESULT LateBoundDispatch::Invoke(size_t member, uint16_t flags, VARIANT* argsFirstToLast, uint32_t count,
                                  VARIANT* result, EXCEPINFO* exception, uint32_t* argError) {
    if (const HRESULT hr = Resolve(member); FAILED(hr)) return hr;
    // Resolve succeeded here, so the slot holds the real DISPID.
    return InvokeId(lookUps_[member].id, flags, argsFirstToLast, count, result, exception, argError);
}

HRESULT LateBoundDispatch::InvokeId(DISPID id, uint16_t flags, VARIANT* argsFirstToLast, uint32_t count,
                                    VARIANT* result, EXCEPINFO* exception, uint32_t* argError) {
    if (!object_) return E_UNEXPECTED;
    return dispatchInvoke(object_.get(), id, callLocale_, flags, argsFirstToLast, count, result, exception,
                          argError);
}

}  // namespace opos
