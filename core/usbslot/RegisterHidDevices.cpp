// HID interface arrivals and removals to the server window (RegisterHidDevices, HIDAM.h).
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/DebugPrint.h"
#include "core/usbslot/HIDAM.h"
#include "platform/hid/Hid.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"

using namespace plat;

namespace {

// The interfaces present at the last notice, to tell an arrival from a removal.
struct ArrivalWatch {
    std::mutex lock;
    std::vector<std::string> present;
    Hwnd window{};  // the window told: the one registered last
    std::unique_ptr<HidArrivalRegistration> registration;
};

std::vector<std::string> presentPaths() {
    std::vector<std::string> paths;
    const HidInterfaceSet set = hidGetInterfaceSet();
    std::string path;
    for (uint32_t i = 0; set.path(i, path) == 0; ++i) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

constexpr uint64_t kDbtDeviceArrival = 0x8000;
constexpr uint64_t kDbtDeviceRemoveComplete = 0x8004;

}  // namespace

void RegisterHidDevices(Hwnd window) {
    // One registration per process; it lives until the process ends, as the platform's handle does.
    static ArrivalWatch* watch = new ArrivalWatch;
    std::lock_guard guard(watch->lock);
    // A window registered again, or another one, is the one told from now on.
    watch->window = window;
    if (watch->registration) {
        tprintf(">HIDAM::RegisterDeviceNotification worked\n");
        return;
    }
    watch->present = presentPaths();
    auto onChange = [] {
        std::vector<std::string> now = presentPaths();
        bool arrived = false;
        Hwnd told{};
        {
            std::lock_guard inner(watch->lock);
            told = watch->window;
            // Only a set that strictly shrank is a removal: notices of a quick unplug and plug again come
            // together and leave the set as it was, and that device is back.
            const bool shrank =
                now.size() < watch->present.size() &&
                std::includes(watch->present.begin(), watch->present.end(), now.begin(), now.end());
            arrived = !shrank;
            watch->present = std::move(now);
        }
        postMessage(told, WM_DEVICECHANGE, arrived ? kDbtDeviceArrival : kDbtDeviceRemoveComplete, 0);
    };
    std::unique_ptr<HidArrivalRegistration> registration;
    if (hidRegisterArrival(onChange, registration) == 0) {
        watch->registration = std::move(registration);
        tprintf(">HIDAM::RegisterDeviceNotification worked\n");
    } else {
        tprintf(">HIDAM::RegisterDeviceNotification FAILED\n");
    }
}
