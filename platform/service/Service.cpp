/*
 * Sends each service shorthand to the current control manager, then turns the manager's error code
 * into a bool or handle plus the last error.
 */
#include "platform/service/Service.h"

#include <atomic>

#include "platform/base/WinError.h"
#include "platform/service/SystemdControlManager.h"

namespace plat {

namespace {

SystemdControlManager& systemdManager() {
    // Built the first time it is used and kept for the rest of the process.
    static SystemdControlManager manager;
    return manager;
}

// Null means no manager is installed and systemd's is used. Being atomic, a swap from one thread
// is seen whole by lookups on others.
std::atomic<ServiceControlManager*> installed{nullptr};

bool outcome(uint32_t error) {
    // The last error is set on success too, where it is cleared to 0.
    setLastError(error);
    return error == 0;
}

}  // namespace

ServiceControlManager& serviceControlManager() {
    ServiceControlManager* manager = installed.load();
    return manager ? *manager : systemdManager();
}

ServiceControlManager* setServiceControlManager(ServiceControlManager* replacement) {
    return installed.exchange(replacement);
}

bool startServiceCtrlDispatcher(std::span<const ServiceTableEntry> services) {
    return outcome(serviceControlManager().startDispatcher(services));
}

ServiceStatusHandle registerServiceCtrlHandler(std::string_view name, ServiceHandlerFunction handler) {
    uint32_t error = 0;
    const ServiceStatusHandle handle =
        serviceControlManager().registerHandler(name, std::move(handler), error);
    // The manager's error counts only when no handle comes back, so a valid handle always clears
    // the last error.
    setLastError(handle ? 0 : error);
    return handle;
}

bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    return outcome(serviceControlManager().setStatus(handle, status));
}

std::string serviceStopCause() {
    return serviceControlManager().stopCause();
}

}  // namespace plat
