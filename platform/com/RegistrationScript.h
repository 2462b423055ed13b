// Registration scripts: the text an in-process server keeps to register and unregister its classes,
// applied to the registry under a root key. The script is a tree of keys in braces:
//
//     NoRemove CLSID
//     {
//         ForceRemove {GUID} = s 'Text'
//         {
//             InprocServer32 = s '%MODULE%'
//             {
//                 val ThreadingModel = s 'Apartment'
//             }
//         }
//     }
//
// `name = s 'text'` sets the key's default value (s text, d number); `val name = s 'text'` a named
// value. Registering makes every key and value; a ForceRemove key is deleted whole first. Unregistering
// deletes each key with everything below it, except NoRemove keys, which stay (their subkeys named in
// the script are still removed). %NAME% is replaced from the caller's table (%% is one %); a name not
// in the table is a failure.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/base/Handle.h"
#include "platform/com/HResult.h"

namespace plat {

using RegistrationSymbols = std::map<std::string, std::string>;

// E_INVALIDARG for a script that does not parse (nothing is changed then); a registry failure as an
// HRESULT of its error number.
HRESULT applyRegistrationScript(Handle root, std::string_view script, const RegistrationSymbols& symbols,
                                bool registering);

// What %MODULE% stands for: the path of the library (or program) holding `address`, relative to the
// folder of the registry file (regStorePath) when the library lies below it, else absolute.
std::string modulePath(const void* address);

}  // namespace plat
