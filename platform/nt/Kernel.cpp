/*
 * Implements the kernel facade: loading and unloading drivers, the user-side open, device-control,
 * cancel and close paths, and thin forwards of simulation controls to KernelState. Each user
 * request becomes an IoRequest sent through issue(). issue() registers it on its file and calls
 * the dispatch routine under a KernelScope. It stops the machine if the routine neither completed
 * nor pended the request, then waits or returns STATUS_PENDING. close() runs cleanup,
 * cancellation, a drain and the close request before dropping the device's open count, which
 * unloadDriver checks.
 */
#include "platform/nt/Kernel.h"

#include <string>

#include "platform/nt/File.h"
#include "platform/nt/IoRequest.h"
#include "platform/nt/KernelState.h"

namespace nt {

namespace {

// Bug check code of a dispatch routine that neither completed nor pended its request.
constexpr ULONG kDispatchLeftRequest = 0x000000CB;

// Widens byte by byte with no decoding: each char, taken as unsigned, becomes one UTF-16 unit, so
// byte 0xE9 becomes U+00E9.
std::u16string widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Kernel::Kernel(MachineBus& machine) : Kernel(machine, Options{}) {}

Kernel::Kernel(MachineBus& machine, Options options)
    : state_(std::make_unique<detail::KernelState>(machine, options.manualDpcs)) {}

Kernel::~Kernel() {
    // Files are closed before any driver unloads, so every cleanup and close request still finds
    // its driver's dispatch routines.
    for (const FileRef& file : state_->files()) close(file);
    for (detail::DriverState* driver : state_->drivers()) {
        // Each unload runs with this kernel's state in scope, as every other driver callback here
        // does.
        detail::KernelScope scope(*state_);
        if (driver->object()->DriverUnload != nullptr) driver->object()->DriverUnload(driver->object());
        state_->removeDriver(driver);
    }
}

MachineBus& Kernel::machine() const {
    return state_->machine();
}

NTSTATUS Kernel::loadDriver(std::string_view driverName, PDRIVER_INITIALIZE entry,
                            std::string_view registryPath) {
    if (entry == nullptr) return STATUS_INVALID_PARAMETER;
    const std::u16string name = widen(driverName);
    // The comparison uses the widened name, so a second load of the same name is refused before
    // any driver object is made.
    if (state_->findDriver(name) != nullptr) return STATUS_OBJECT_NAME_COLLISION;
    // The driver is registered before entry runs and removed again only if entry returns a failure
    // status.
    detail::DriverState* driver = state_->addDriver(name);
    std::u16string path = widen(registryPath);
    UNICODE_STRING registry;
    // path must outlive the call to entry, because registry only points into its characters.
    RtlInitUnicodeString(&registry, path.c_str());
    detail::KernelScope scope(*state_);
    const NTSTATUS status = entry(driver->object(), &registry);
    if (!NT_SUCCESS(status)) state_->removeDriver(driver);
    return status;
}

NTSTATUS Kernel::unloadDriver(std::string_view driverName) {
    // Held across the open-file check and the removal. openDevice counts a new file under the same
    // mutex, so no open can slip in between.
    std::lock_guard lifecycle(state_->lifecycleMutex());
    detail::DriverState* driver = state_->findDriver(widen(driverName));
    if (driver == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (driver->hasOpenFiles()) return STATUS_INVALID_DEVICE_STATE;
    if (driver->object()->DriverUnload == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    detail::KernelScope scope(*state_);
    driver->object()->DriverUnload(driver->object());
    state_->removeDriver(driver);
    return STATUS_SUCCESS;
}

bool Kernel::driverLoaded(std::string_view driverName) const {
    return state_->findDriver(widen(driverName)) != nullptr;
}

NTSTATUS Kernel::issue(const std::shared_ptr<detail::IoRequest>& request, bool partOfClose,
                       ULONG* bytesReturned) {
    // Cleared first, so every early return and every pending return reports zero bytes.
    if (bytesReturned != nullptr) *bytesReturned = 0;
    detail::File& file = request->file();
    // Once close has begun, ordinary requests are refused with STATUS_FILE_CLOSED. Requests issued
    // by close itself pass partOfClose.
    if (!file.addRequest(request, partOfClose)) return STATUS_FILE_CLOSED;
    IRP* irp = request->irp();
    DEVICE_OBJECT* device = file.object()->DeviceObject;
    const PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[irp->StackLocation.MajorFunction];
    // Requests issued by close always wait in this call, whatever completion they carry.
    const bool hasCallback = !partOfClose && request->hasCompletion();
    {
        detail::KernelScope scope(*state_);
        if (dispatch != nullptr) {
            const NTSTATUS returned = dispatch(device, irp);
            // A dispatch routine completes the request or returns STATUS_PENDING; anything else would
            // leave the caller waiting for ever.
            if (returned != STATUS_PENDING && !request->completed()) {
                // Stops the machine, passing the IRP and the returned status. For example,
                // returning STATUS_SUCCESS without calling IoCompleteRequest ends here.
                KeBugCheckEx(kDispatchLeftRequest, reinterpret_cast<ULONG_PTR>(irp),
                             static_cast<ULONG_PTR>(returned), 0, 0);
            }
        } else {
            // With no routine for the major function, the kernel completes the request itself as
            // invalid, so the waiting logic below still sees a completed request.
            irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }
    // False means the request stays pending and its callback will report it; the caller's bytes
    // stay zero.
    if (!request->dispatched(hasCallback)) return STATUS_PENDING;
    if (bytesReturned != nullptr) *bytesReturned = request->bytesReturned();
    return request->status();
}

NTSTATUS Kernel::openDevice(std::string_view win32Name, FileRef& file) {
    file.reset();
    detail::DeviceState* device = nullptr;
    {
        std::lock_guard lifecycle(state_->lifecycleMutex());
        // Resolution, the exclusive check and the count happen under one lock, so two opens of an
        // exclusive device cannot both pass.
        device = state_->names().resolveUserName(widen(win32Name));
        if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
        if ((device->object()->Flags & DO_EXCLUSIVE) != 0 && device->openFiles.load() > 0) {
            return STATUS_ACCESS_DENIED;
        }
        // Counted before the create runs, so the driver cannot be unloaded under it.
        ++device->openFiles;
    }
    auto opened = std::make_shared<detail::File>(*device);
    auto create = std::make_shared<detail::IoRequest>(*opened, IRP_MJ_CREATE);
    // The create runs outside the lifecycle mutex. The count taken above still keeps unloadDriver
    // from removing the driver meanwhile.
    const NTSTATUS status = issue(create, false, nullptr);
    if (!NT_SUCCESS(status)) {
        // A failed create undoes the count, and the file is never added to the kernel's files.
        --device->openFiles;
        return status;
    }
    state_->addFile(opened);
    file = std::move(opened);
    return status;
}

NTSTATUS Kernel::deviceIoControl(const FileRef& file, ULONG code, const void* in, ULONG inLength, void* out,
                                 ULONG outLength, ULONG* bytesReturned, IoCompletion completion) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    if (!file) return STATUS_INVALID_HANDLE;
    // The method bits of the control code pick the buffering; only METHOD_BUFFERED is accepted.
    if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED) return STATUS_NOT_IMPLEMENTED;
    // A zero length with a null buffer is accepted.
    if ((inLength > 0 && in == nullptr) || (outLength > 0 && out == nullptr)) return STATUS_INVALID_PARAMETER;
    auto request = std::make_shared<detail::IoRequest>(*file, IRP_MJ_DEVICE_CONTROL);
    request->setDeviceControl(code, in, inLength, out, outLength);
    request->setCompletion(std::move(completion));
    return issue(request, false, bytesReturned);
}

void Kernel::cancelIo(const FileRef& file) {
    if (!file) return;
    // The requests stay alive while they are cancelled, even when one completes meanwhile.
    for (const auto& request : file->outstanding()) {
        // Each cancellation runs with this kernel's state in scope, so a driver's cancel routine
        // reaches the right kernel.
        detail::KernelScope scope(*state_);
        IoCancelIrp(request->irp());
    }
}

NTSTATUS Kernel::close(const FileRef& file) {
    // beginClose fails for a file already closing, so cleanup and close are sent at most once per
    // file.
    if (!file || !file->beginClose()) return STATUS_INVALID_HANDLE;
    // The cleanup status is ignored; once begun, close always returns STATUS_SUCCESS.
    issue(std::make_shared<detail::IoRequest>(*file, IRP_MJ_CLEANUP), true, nullptr);
    // What the driver's cleanup left pending is cancelled; close waits for all of it.
    cancelIo(file);
    file->waitDrained();
    // IRP_MJ_CLOSE is sent only after the drain, so the driver never sees close while another
    // request of the file is live.
    issue(std::make_shared<detail::IoRequest>(*file, IRP_MJ_CLOSE), true, nullptr);
    // Dropped only after IRP_MJ_CLOSE, so unloadDriver keeps refusing until the driver has handled
    // the close.
    --file->device().openFiles;
    state_->removeFile(file.get());
    return STATUS_SUCCESS;
}

size_t Kernel::runDpcs() {
    return state_->dpcs().runPending();
}

bool Kernel::waitDpcsIdle(uint32_t realTimeoutMs) {
    return state_->dpcs().waitIdle(realTimeoutMs);
}

void Kernel::failPoolAllocations(uint32_t after, uint32_t count) {
    state_->pool().failAllocations(after, count);
}

size_t Kernel::poolBlocksInUse() const {
    return state_->pool().blocksInUse();
}

void Kernel::forceResourceConflict(bool on) {
    state_->resources().forceConflict(on);
}

void Kernel::reserveResource(const ResourceClaim& claim) {
    state_->resources().reserveForeign(claim);
}

std::vector<ResourceClaim> Kernel::resourceClaims(std::string_view driverName) const {
    detail::DriverState* driver = state_->findDriver(widen(driverName));
    // An unknown driver gives an empty list rather than an error.
    return driver == nullptr ? std::vector<ResourceClaim>{} : state_->resources().claimsOf(driver->object());
}

size_t Kernel::ioSpaceMappings() const {
    return state_->io().mappings();
}

bool Kernel::nameResolves(std::string_view win32Name) const {
    return state_->names().resolveUserName(widen(win32Name)) != nullptr;
}

uint64_t Kernel::delaysBegun() const {
    return state_->delaysBegun();
}

bool Kernel::waitForDelays(uint64_t count, uint32_t realTimeoutMs) const {
    return state_->waitForDelays(count, realTimeoutMs);
}

}  // namespace nt
