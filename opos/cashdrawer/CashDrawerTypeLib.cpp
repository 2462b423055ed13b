/*
 * Builds the service object's type information once and hands it out by reference. Each method
 * entry pairs a name, dispatch flags, parameter names and types, and a help string with the
 * `memberCall` adapter for the matching `ICashDrawer` method. The dispatch side of the interface
 * is served from these entries. The coclass and the library are layered on top, and the coclass
 * points at the same interface object.
 */
#include "opos/cashdrawer/CashDrawerTypeLib.h"

#include "opos/cashdrawer/ICashDrawer.h"
#include "platform/com/MemberCall.h"

namespace opos {

using namespace plat;

namespace {
// The `[out, retval]` flags: a dispatch caller sees this parameter as the method's return value,
// not as an argument it passes. Every method except the two setters has one, always as its last
// parameter.
constexpr uint16_t kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
// A 32-bit integer passed by reference, matching the `int32_t*` parameters in `ICashDrawer`.
constexpr VARTYPE kLongOut = VT_I4 | VT_BYREF;
}  // namespace

const InterfaceInfo& cashDrawerInterfaceInfo() {
    // The first field of each entry is its dispatch id, running 1 to 13 in the order `ICashDrawer`
    // declares its methods. Parameters are listed in signature order with the retval last.
    // `Freeze` is `VT_I1` because the method takes an `int8_t`. The `Release` entry needs a
    // `static_cast` to name the `int32_t*` overload, because `ICashDrawer` also brings in
    // `IUnknown::Release`, and a bare `&ICashDrawer::Release` would be ambiguous.
    static const InterfaceInfo info{
        ICashDrawer::kIid,
        "ICashDrawer",
        "ICashDrawer Interface",
        true,
        {
            {1,
             "GetPropertyNumber",
             DISPATCH_METHOD,
             {{"PropIndex", VT_I4}, {"lRetValue", kLongOut, kRetval}},
             "Retrives OPOS standard  property values.",
             memberCall<&ICashDrawer::GetPropertyNumber>()},
            {2,
             "SetPropertyNumber",
             DISPATCH_METHOD,
             {{"PropIndex", VT_I4}, {"lValue", VT_I4}},
             "Sets OPOS standard property values.",
             memberCall<&ICashDrawer::SetPropertyNumber>()},
            {3,
             "GetPropertyString",
             DISPATCH_METHOD,
             {{"PropIndex", VT_I4}, {"pbstrVal", VT_BSTR | VT_BYREF, kRetval}},
             "Gets standard OPOS property strings.",
             memberCall<&ICashDrawer::GetPropertyString>()},
            {4,
             "SetPropertyString",
             DISPATCH_METHOD,
             {{"PropIndex", VT_I4}, {"bstrVal", VT_BSTR}},
             "Sets standard string OPOS values",
             memberCall<&ICashDrawer::SetPropertyString>()},
            {5,
             "OpenService",
             DISPATCH_METHOD,
             {{"DeviceClass", VT_BSTR},
              {"DeviceName", VT_BSTR},
              {"pIDispatch", VT_DISPATCH},
              {"plRetVal", kLongOut, kRetval}},
             "Opens an OPOS device.",
             memberCall<&ICashDrawer::OpenService>()},
            {6,
             "Close",
             DISPATCH_METHOD,
             {{"plRetVal", kLongOut, kRetval}},
             "Closes the device.",
             memberCall<&ICashDrawer::Close>()},
            {7,
             "Claim",
             DISPATCH_METHOD,
             {{"Timeout", VT_I4}, {"plRetValue", kLongOut, kRetval}},
             "Requests exclusive use of a device.",
             memberCall<&ICashDrawer::Claim>()},
            {8,
             "Release",
             DISPATCH_METHOD,
             {{"plRetVal", kLongOut, kRetval}},
             "Unclaims a device.",
             memberCall<static_cast<HRESULT (ICashDrawer::*)(int32_t*)>(&ICashDrawer::Release)>()},
            {9,
             "CheckHealth",
             DISPATCH_METHOD,
             {{"Level", VT_I4}, {"plRetVal", kLongOut, kRetval}},
             "Called to test the state of a device.",
             memberCall<&ICashDrawer::CheckHealth>()},
            {10,
             "DirectIO",
             DISPATCH_METHOD,
             {{"Command", VT_I4},
              {"pData", kLongOut},
              {"pString", VT_BSTR | VT_BYREF},
              {"plRetVal", kLongOut, kRetval}},
             "Call to communicate directly with the Service Object.",
             memberCall<&ICashDrawer::DirectIO>()},
            {11,
             "COFreezeEvents",
             DISPATCH_METHOD,
             {{"Freeze", VT_I1}, {"plRetVal", kLongOut, kRetval}},
             "Called to enable/disable the firing of events to the CO.",
             memberCall<&ICashDrawer::COFreezeEvents>()},
            {12,
             "OpenDrawer",
             DISPATCH_METHOD,
             {{"lpRetVal", kLongOut, kRetval}},
             "Called to open the cash drawer.",
             memberCall<&ICashDrawer::OpenDrawer>()},
            {13,
             "WaitForDrawerClose",
             DISPATCH_METHOD,
             {{"BeepTimeout", VT_I4},
              {"BeepFrequency", VT_I4},
              {"BeepDuration", VT_I4},
              {"BeepDelay", VT_I4},
              {"plRetVal", kLongOut, kRetval}},
             "Call to wait until the cash drawer is closed.",
             memberCall<&ICashDrawer::WaitForDrawerClose>()},
        }};
    // `info` is a function-local static, built on the first call (thread-safe in C++11) and then
    // reused. The reference stays valid until the program ends.
    return info;
}

// Version 1, 0 is the library's major and minor number. It corresponds to the `'1.0'` key the
// registration script writes under the type library's LIBID.
const TypeLibInfo& cashDrawerTypeLib() {
    static const CoClassInfo coclass{CLSID_CashDrawer, "CashDrawer", "Olmira Cash Drawer Service Object",
                                     &cashDrawerInterfaceInfo()};
    static const TypeLibInfo lib{LIBID_OLMIRACASHDRAWERLib,
                                 "OLMIRACASHDRAWERLib",
                                 "OlmiraCashDrawer 1.0 Type Library",
                                 1,
                                 0,
                                 {&coclass}};
    // Both statics live for the whole program, so the coclass's pointer to the interface info
    // never dangles.
    return lib;
}

}  // namespace opos
