// memberCall<&Interface::Method>(): the MemberCall of a dual interface's method, which takes each
// parameter from its prepared VARIANT slot (platform/com/TypeInfo.h) by the C++ parameter's type.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/TypeInfo.h"

namespace plat {

// Each specialisation reads the VARIANT union member that matches a C++ parameter type. A
// parameter type without one fails to compile, because the primary template is never defined.
template <class T>
struct SlotValue;
template <>
struct SlotValue<int32_t> {
    static int32_t get(VARIANT& v) { return v.lVal; }
};
template <>
struct SlotValue<int8_t> {
    static int8_t get(VARIANT& v) { return v.cVal; }
};
template <>
struct SlotValue<BSTR> {
    static BSTR get(VARIANT& v) { return v.bstrVal; }
};
template <>
struct SlotValue<IDispatch*> {
    static IDispatch* get(VARIANT& v) { return v.pdispVal; }
};
template <>
struct SlotValue<int32_t*> {
    static int32_t* get(VARIANT& v) { return v.plVal; }
};
template <>
struct SlotValue<BSTR*> {
    static BSTR* get(VARIANT& v) { return v.pbstrVal; }
};

template <auto Method>
struct MemberCaller;

// Matches only member functions that return HRESULT; C and the parameter types A... are deduced
// from the pointer itself.
template <class C, class... A, HRESULT (C::*Method)(A...)>
struct MemberCaller<Method> {
    static HRESULT call(void* object, VARIANT* slots) {
        return callWith(static_cast<C*>(object), slots, std::index_sequence_for<A...>{});
    }
    template <size_t... I>
    static HRESULT callWith(C* object, [[maybe_unused]] VARIANT* slots, std::index_sequence<I...>) {
        return (object->*Method)(SlotValue<A>::get(slots[I])...);
    }
};

template <auto Method>
MemberCall memberCall() {
    // A static function of the class, which needs no state, so its address serves as the entry's
    // call; invokeFromTypeInfo later passes it the object and the prepared slots.
    return &MemberCaller<Method>::call;
}

}  // namespace plat
