/*
 * Opens a kernel device for the device namespace by prefixing the requested name and calling
 * openDevice. A failure status becomes a Windows error; a success is wrapped in a
 * KernelDeviceFile.
 */
#include "platform/nt/KernelDeviceBackend.h"

#include <string>

#include "platform/base/WinError.h"
#include "platform/nt/Kernel.h"
#include "platform/nt/KernelDeviceFile.h"
#include "platform/nt/StatusError.h"

namespace nt {

uint32_t KernelDeviceBackend::open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) {
    FileRef opened;
    const NTSTATUS status = kernel_.openDevice("\\\\.\\" + std::string(request.name), opened);
    if (!NT_SUCCESS(status)) return win32Error(status);
    file = std::make_unique<KernelDeviceFile>(kernel_, std::move(opened));
    return plat::ERROR_SUCCESS;
}

}  // namespace nt
