#include "platform/com/ClassRegistry.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/FileTrust.h"
#include "platform/base/InstallRoot.h"
#include "platform/process/Library.h"
#include "platform/registry/Registry.h"

namespace plat {

namespace {

struct ProcessClasses {
    std::mutex lock;
    std::map<uint32_t, std::pair<CLSID, IClassFactory*>> registered;
    uint32_t nextCookie = 1;
    // Loaded server libraries by path; never unloaded, as objects of theirs may live anywhere.
    std::map<std::string, Handle> libraries;
};

ProcessClasses& classes() {
    static ProcessClasses* table = new ProcessClasses;  // outlives every static object that may use it
    return *table;
}

// Why the library at `path` is not to be loaded, empty when it may be. Its code would run as this
// process's user: it comes from the install tree's dll/, or from a file that only root and the
// registry's owner may write, as may every folder on its way. A registry or a library another user could
// have changed would otherwise run that user's code in ours.
std::string whyNotLoaded(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return {};  // not there: the load fails as for any missing library
    const fs::path dll = fs::canonical(installRoot() / "dll", ec);
    if (!ec) {
        const fs::path inside = real.lexically_relative(dll);
        if (!inside.empty() && *inside.begin() != ".." && *inside.begin() != ".") return {};
    }
    struct stat store {};
    const uid_t storeOwner = ::stat(regStorePath().c_str(), &store) == 0 ? store.st_uid : 0;
    return whyOthersMayWritePath(path, {storeOwner});
}

// A refused library is said once per path.
void sayNotLoaded(const std::string& path, const std::string& why) {
    static std::set<std::string>* said = new std::set<std::string>;  // guarded by the classes' lock
    if (!said->insert(path).second) return;
    std::fprintf(stderr, "%s: class library %s is not loaded: %s\n", program_invocation_short_name,
                 path.c_str(), why.c_str());
}

// The default value of HKCR\<path> as text.
bool readDefault(const std::string& path, std::string& out) {
    Handle key = 0;
    if (regOpenKey(HKEY_CLASSES_ROOT, path, key) != 0) return false;
    const bool ok = regQueryString(key, "", out) == 0;
    regCloseKey(key);
    return ok;
}

}  // namespace

HRESULT clsidFromProgId(std::string_view progId, CLSID& out) {
    // A ProgID is one key name: a separator would reach into another key.
    if (progId.empty() || progId.find('\\') != std::string_view::npos) return CO_E_CLASSSTRING;
    std::string text;
    if (!readDefault(std::string(progId) + "\\CLSID", text) || !guidFromString(text, out))
        return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID& out) {
    if (!progId) return E_INVALIDARG;
    return clsidFromProgId(bstrToAnsi(progId), out);
}

HRESULT CoRegisterClassObject(const CLSID& clsid, IClassFactory* factory, uint32_t& cookie) {
    if (!factory) return E_INVALIDARG;
    auto& t = classes();
    std::lock_guard guard(t.lock);
    cookie = t.nextCookie++;
    t.registered[cookie] = {clsid, factory};
    return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
    auto& t = classes();
    std::lock_guard guard(t.lock);
    return t.registered.erase(cookie) ? S_OK : E_INVALIDARG;
}

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto& t = classes();
    {
        std::lock_guard guard(t.lock);
        for (auto& [cookie, entry] : t.registered)
            if (entry.first == clsid) return entry.second->QueryInterface(iid, out);
    }
    std::string path;
    if (!readDefault("CLSID\\" + guidToString(clsid) + "\\InprocServer32", path)) return REGDB_E_CLASSNOTREG;
    if (path.empty()) return CO_E_DLLNOTFOUND;
    if (path[0] != '/') {
        // Registered relative to the folder of the registry file: resolved against the registry read now,
        // never leading out of that folder.
        const std::filesystem::path relative = std::filesystem::path(path).lexically_normal();
        if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
            return CO_E_DLLNOTFOUND;
        std::error_code ec;
        path = (std::filesystem::absolute(regStorePath(), ec).parent_path() / relative).string();
        if (ec) return CO_E_DLLNOTFOUND;
    }
    Handle library = 0;
    {
        std::lock_guard guard(t.lock);
        auto found = t.libraries.find(path);
        if (found != t.libraries.end()) {
            library = found->second;
        } else {
            if (const std::string why = whyNotLoaded(path); !why.empty()) {
                sayNotLoaded(path, why);
                return CO_E_DLLNOTFOUND;
            }
            if (loadLibrary(path, library) != 0) return CO_E_DLLNOTFOUND;
            t.libraries[path] = library;
        }
    }
    auto entry = reinterpret_cast<DllGetClassObjectFn>(getProcAddress(library, "DllGetClassObject"));
    if (!entry) return CO_E_ERRORINDLL;
    return entry(clsid, iid, out);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(clsid, context, IClassFactory::kIid, factory.putVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, out);
}

}  // namespace plat
