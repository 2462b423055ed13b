// A control module's registration under HKEY_CLASSES_ROOT: its type library, then its control class
// with the ProgID. Failing the type library answers SELFREG_E_TYPELIB, failing the class
// SELFREG_E_CLASS; unregistration mirrors it.
#pragma once

#include <string_view>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace opos {

inline constexpr plat::HRESULT SELFREG_E_TYPELIB = static_cast<plat::HRESULT>(0x80040200);
inline constexpr plat::HRESULT SELFREG_E_CLASS = static_cast<plat::HRESULT>(0x80040201);

struct ControlRegistration {
    std::string_view progId;
    std::string_view typeName;
    std::string_view libraryHelp;
    plat::CLSID clsid;
    plat::GUID libid;
};

// `moduleAddress`: any address inside the module, whose absolute path is registered.
plat::HRESULT registerControl(const ControlRegistration& r, const void* moduleAddress, bool registering);

}  // namespace opos
