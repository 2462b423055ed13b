// Finding and making classes: ProgID -> CLSID through HKEY_CLASSES_ROOT\<ProgID>\CLSID, and CLSID ->
// the class factory of an in-process server, whose library HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32
// names by absolute path, or relative to the folder of the registry file (the install root, for a
// library of the install tree; platform/com/RegistrationScript.h), loaded by the absolute path that gives
// (platform/process/Library.h). Only a library of the install tree's dll/, or one that only root and the
// registry's owner may write (the file and every folder on its way), is loaded; another is refused, said
// once on standard error. Libraries stay loaded for the life of the process. A process may also register
// class objects of its own, which are found first.
#pragma once

#include <string_view>

#include "platform/com/ClassFactory.h"
#include "platform/com/Dispatch.h"

namespace plat {

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 1;
inline constexpr uint32_t CLSCTX_ALL = 0x17;

// CO_E_CLASSSTRING when the ProgID is not registered (or is no plain key name).
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID& out);
HRESULT clsidFromProgId(std::string_view progId, CLSID& out);

// REGDB_E_CLASSNOTREG when the class is neither registered in the process nor in the registry;
// CO_E_DLLNOTFOUND when its library cannot be loaded, is refused, or its relative path leads out of the
// registry's folder;
// CO_E_ERRORINDLL when it has no DllGetClassObject.
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** out);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out);

// Class objects of this process (the factory must outlive its registration). A cookie comes back for
// CoRevokeClassObject.
HRESULT CoRegisterClassObject(const CLSID& clsid, IClassFactory* factory, uint32_t& cookie);
HRESULT CoRevokeClassObject(uint32_t cookie);

// The entry points of an in-process server library.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace plat
