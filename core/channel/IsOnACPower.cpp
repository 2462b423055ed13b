// The power line, as the SIO sniffer's dock test asks for it. Linux tells it through the power supply
// class in sysfs: a supply of type "Mains" reports "online" 1 while the line feeds the machine. A
// machine with no mains supply listed (most desktops list nothing at all) gives no answer, which
// counts as mains power; one that only lists a battery is off the line while the battery discharges.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "core/channel/chServices.h"
#include "core/os/chQueryPlatform.h"

namespace {

std::mutex gRootLock;
std::filesystem::path gRoot;

std::filesystem::path powerSupplyRoot() {
    std::lock_guard guard(gRootLock);
    return gRoot.empty() ? std::filesystem::path("/sys/class/power_supply") : gRoot;
}

// The first line of a sysfs attribute, or empty.
std::string attribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// 1 online, 0 offline, -1 no answer.
int acLineStatus() {
    std::error_code ec;
    bool sawMains = false;
    bool mainsOnline = false;
    bool discharging = false;
    for (const auto& entry : std::filesystem::directory_iterator(powerSupplyRoot(), ec)) {
        const std::string type = attribute(entry.path() / "type");
        if (type == "Mains") {
            sawMains = true;
            if (attribute(entry.path() / "online") == "1") mainsOnline = true;
        } else if (type == "Battery" && attribute(entry.path() / "status") == "Discharging") {
            discharging = true;
        }
    }
    if (sawMains) return mainsOnline ? 1 : 0;
    if (discharging) return 0;
    return -1;
}

}  // namespace

int IsOnACPower() {
    const int platform = chQueryPlatform();
    // Windows 3.1 asked its 16-bit library, which is not here; other platforms have no answer.
    if (platform != kPlatformWindowsNT && platform != kPlatformWindows9x) return 1;
    return acLineStatus() == 0 ? 0 : 1;
}

void chSetPowerSupplyRootForTesting(const std::filesystem::path& root) {
    std::lock_guard guard(gRootLock);
    gRoot = root;
}
