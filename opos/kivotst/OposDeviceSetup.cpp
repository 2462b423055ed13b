/*
 * Installs the OPOS side of the simulated terminal in two independent steps. registerOposLibraries
 * loads each library of kOposLibraries from a directory and runs its DllRegisterServer, collecting
 * failures as text lines instead of stopping at the first one. writeOposDevices creates one
 * ServiceOPOS key per kDevices entry, sets the key's default value to the service object's ProgID,
 * adds any named values, and stops at the first registry error.
 */
#include "opos/kivotst/OposDeviceSetup.h"

#include "platform/com/ClassRegistry.h"
#include "platform/process/Library.h"
#include "platform/registry/Registry.h"

namespace kivotst {

namespace {

// One device key: the class subkey, the device subkey, the ProgID written as the key's default
// value, and up to three name/value pairs; a pair whose name is null is skipped, so an empty {}
// writes no values.
struct DeviceKey {
    const char* classKey;
    const char* name;
    const char* progId;  // the service object
    const char* values[3][2];
};

constexpr DeviceKey kDevices[] = {
    {"CashDrawer",
     "CashDrawer1",
     "KIVOPOS.OCASHDRW.SO",
     {{"ComPort", "1"}, {"BaudRate", "9600"}, {"CashDrawerNumber", "1"}}},
    {"LineDisplay", "LineDisplay1", "KIVOPOS.LINEDISPLAY.SO", {}},
    {"ToneIndicator", "ToneIndicator1", "KIVOPOS.TONEINDICATOR.SO", {}},
};

}  // namespace

std::vector<std::string> registerOposLibraries(const std::filesystem::path& dllDir) {
    std::vector<std::string> failures;
    for (const OposLibrary& library : kOposLibraries) {
        const std::filesystem::path path = dllDir / library.file;
        plat::Handle handle = 0;
        // A library that cannot be loaded is recorded and skipped, and the loop moves on to the
        // next file.
        if (plat::loadLibrary(path, handle) != 0) {
            failures.push_back("cannot load " + path.string() + ": " + plat::libraryErrorText());
            continue;
        }
        auto entry =
            reinterpret_cast<plat::DllRegisterServerFn>(plat::getProcAddress(handle, "DllRegisterServer"));
        if (!entry) {
            failures.push_back(path.string() + " has no DllRegisterServer");
        } else if (plat::FAILED(entry())) {
            // A registration fails for the registry's file, mostly: which, and why.
            const std::string why = plat::regErrorText();
            failures.push_back("DllRegisterServer of " + path.string() + " failed" +
                               (why.empty() ? "" : ": " + why));
        }
        // Freed whether or not the entry point was found or registration succeeded.
        plat::freeLibrary(handle);
    }
    return failures;
}

uint32_t writeOposDevices() {
    for (const DeviceKey& device : kDevices) {
        plat::Handle key = 0;
        const std::string path =
            std::string("SOFTWARE\\OLEforRetail\\ServiceOPOS\\") + device.classKey + "\\" + device.name;
        // A key that cannot be created ends the whole run at once; devices earlier in kDevices
        // stay written.
        if (const uint32_t error = plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, path, key)) return error;
        // The error chains: once a write fails, the remaining values are skipped, the key is still
        // closed below, and that first error is returned.
        uint32_t error = plat::regSetString(key, "", device.progId);
        for (const auto& value : device.values) {
            if (error == 0 && value[0]) error = plat::regSetString(key, value[0], value[1]);
        }
        plat::regCloseKey(key);
        if (error != 0) return error;
    }
    return 0;
}

}  // namespace kivotst
