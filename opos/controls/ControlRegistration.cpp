/*
 * Registers or unregisters one control under HKEY_CLASSES_ROOT by applying two registration
 * scripts with one symbol table. The type library entries go first, then the ProgID and CLSID
 * entries. Each %NAME% placeholder is filled from the ControlRegistration, its GUIDs turned to
 * strings, and from the module's path.
 */
#include "opos/controls/ControlRegistration.h"

#include "platform/com/RegistrationScript.h"
#include "platform/registry/Registry.h"

namespace opos {

using namespace plat;

namespace {

constexpr std::string_view kTypeLibrary = R"(
HKCR
{
    NoRemove TypeLib
    {
        ForceRemove %LIBID%
        {
            '1.0' = s '%LIBHELP%'
            {
                '409'
                {
                    'linux' = s '%MODULE%'
                }
                HELPDIR = s ''
            }
        }
    }
}
)";

// Misc status 132497 (0x20591): set client site first, invisible at run time, activate when visible,
// inside-out, cannot link inside, recompose on resize.
constexpr std::string_view kClass = R"(
HKCR
{
    %PROGID% = s '%TYPENAME%'
    {
        CLSID = s '%CLSID%'
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s '%TYPENAME%'
        {
            ProgID = s '%PROGID%'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'Control'
            'MiscStatus' = s '0'
            {
                '1' = s '132497'
            }
            'TypeLib' = s '%LIBID%'
            'Version' = s '1.0'
        }
    }
}
)";

}  // namespace

// The symbol names must match the %NAME% placeholders the two scripts use.
HRESULT registerControl(const ControlRegistration& r, const void* moduleAddress, bool registering) {
    const RegistrationSymbols symbols{
        {"MODULE", modulePath(moduleAddress)}, {"PROGID", std::string(r.progId)},
        {"TYPENAME", std::string(r.typeName)}, {"LIBHELP", std::string(r.libraryHelp)},
        {"CLSID", guidToString(r.clsid)},      {"LIBID", guidToString(r.libid)},
    };
    // A type-library failure returns at once, so the class script does not run in that call.
    if (FAILED(applyRegistrationScript(HKEY_CLASSES_ROOT, kTypeLibrary, symbols, registering)))
        return SELFREG_E_TYPELIB;
    // Reached only after the type-library script succeeded.
    if (FAILED(applyRegistrationScript(HKEY_CLASSES_ROOT, kClass, symbols, registering)))
        return SELFREG_E_CLASS;
    return S_OK;
}

}  // namespace opos
