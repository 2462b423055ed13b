/*
 * Keeps a "COM<n>" registry value under the ports key while a mapping object lives. clearStale()
 * deletes every value pointing at a pseudo-terminal before any mapping is made. map() writes one
 * value and returns its owner, whose destructor deletes that value only if it still holds the same
 * path.
 */
#include "sim/kivsim/SerialPortMapping.h"

#include <string_view>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace kivsim {

namespace {

constexpr std::string_view kPseudoTerminals = "/dev/pts/";

// The ports key, opened (made when `create`); 0 or the registry's error.
uint32_t openPorts(bool create, plat::Handle& key) {
    return create ? plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, SerialPortMapping::kPortsKey, key)
                  : plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, SerialPortMapping::kPortsKey, key);
}

}  // namespace

bool SerialPortMapping::clearStale(std::string& error) {
    plat::Handle key = plat::kNullHandle;
    uint32_t result = openPorts(false, key);
    // A missing key or a corrupt store leaves nothing to clear.
    if (result == plat::ERROR_FILE_NOT_FOUND || result == plat::ERROR_REGISTRY_CORRUPT) return true;
    std::vector<std::string> stale;
    // Runs while every call succeeds; on entry, 0 means the key opened.
    for (uint32_t index = 0; result == 0; ++index) {
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        const uint32_t enumerated = plat::regEnumValue(key, index, name, &type, &data);
        if (enumerated == plat::ERROR_NO_MORE_ITEMS) break;
        result = enumerated;
        // The data is viewed by its size, not up to a NUL, and only strings beginning with the
        // pseudo-terminal prefix are chosen.
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        if (result == 0 && type == plat::REG_SZ && text.starts_with(kPseudoTerminals)) stale.push_back(name);
    }
    // Deleted only after enumeration ends, so removals cannot shift the indexes it walks. Deletion
    // stops at the first failure.
    for (const std::string& name : stale) {
        if (result == 0) result = plat::regDeleteValue(key, name);
    }
    // The key stays null when it could not be opened for any other reason.
    if (key != plat::kNullHandle) plat::regCloseKey(key);
    if (result != 0)
        error = std::string("cannot clear the stale serial ports of ") + kPortsKey + ": error " +
                std::to_string(result);
    return result == 0;
}

std::unique_ptr<SerialPortMapping> SerialPortMapping::map(uint32_t port, const std::string& path,
                                                          std::string& error) {
    plat::Handle key = plat::kNullHandle;
    uint32_t result = openPorts(true, key);
    if (result == 0) {
        result = plat::regSetString(key, valueName(port), path);
        plat::regCloseKey(key);
    }
    // A corrupt store yields null with `error` left as it is.
    if (result == plat::ERROR_REGISTRY_CORRUPT) return nullptr;
    if (result != 0) {
        error = "cannot map " + valueName(port) + " in " + kPortsKey + ": error " + std::to_string(result);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<SerialPortMapping>(new SerialPortMapping(port, path));
}

SerialPortMapping::~SerialPortMapping() {
    plat::Handle key = plat::kNullHandle;
    // No key means there is nothing to remove.
    if (openPorts(false, key) != 0) return;
    std::string mapped;
    // The path is compared so that a value rewritten since then, by a later mapping of the same
    // port, is kept.
    if (plat::regQueryString(key, valueName(port_), mapped) == 0 && mapped == path_)
        plat::regDeleteValue(key, valueName(port_));
    plat::regCloseKey(key);
}

}  // namespace kivsim
