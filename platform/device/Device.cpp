/*
 * Win32-style device calls over the process handle table. createFile strips the "\\.\" prefix and
 * hands the bare name to the DeviceNamespace singleton. deviceIoControl builds one DeviceRequest
 * per call and starts it on the handle's DeviceFileObject, then either returns ERROR_IO_PENDING or
 * waits for the answer. For overlapped calls the request is kept in Overlapped::request_, and
 * getOverlappedResult later reads the outcome from there.
 */
#include "platform/device/Device.h"

#include "platform/device/DeviceFileObject.h"
#include "platform/device/DeviceNamespace.h"
#include "platform/device/DeviceRequest.h"
#include "platform/sync/Sync.h"

namespace plat {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

}  // namespace

uint32_t createFile(std::string_view name, uint32_t access, uint32_t share, bool overlapped, Handle& out) {
    out = kNullHandle;
    if (!name.starts_with(kDevicePrefix)) return ERROR_INVALID_NAME;
    name.remove_prefix(kDevicePrefix.size());
    // The explicit length 3 puts NUL in the set, so "\\.\a\b", "\\.\a/b", an embedded NUL or a
    // bare prefix all fail.
    if (name.empty() || name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos)
        return ERROR_INVALID_NAME;
    return DeviceNamespace::instance().open(name, access, share, overlapped, out);
}

uint32_t deviceIoControl(Handle file, uint32_t code, const void* in, uint32_t inLen, void* out,
                         uint32_t outLen, uint32_t* bytesReturned, Overlapped* ov,
                         std::shared_ptr<void> buffersOwner) {
    if (bytesReturned) *bytesReturned = 0;
    const auto object = lookupHandleAs<DeviceFileObject>(file);
    if (!object) return ERROR_INVALID_HANDLE;
    if ((!in && inLen) || (!out && outLen)) return ERROR_INVALID_PARAMETER;
    // A file opened overlapped but called with a null ov still runs synchronously.
    const bool overlapped = object->overlapped() && ov;
    // One Overlapped carries one request at a time; a finished one may be replaced.
    if (overlapped && ov->request_ && !ov->request_->isComplete()) return ERROR_INVALID_PARAMETER;

    auto request = std::make_shared<DeviceRequest>(
        code, std::span(static_cast<const uint8_t*>(in), in ? inLen : 0), out ? outLen : 0);
    const Handle event = overlapped ? ov->event : kNullHandle;
    // The event is reset before starting, so a set left by an earlier request is not mistaken for
    // this one.
    if (event != kNullHandle) resetEvent(event);
    request->setCaller(out, event, std::move(buffersOwner));
    if (overlapped) {
        ov->request_ = request;
        ov->status = ERROR_IO_PENDING;
        ov->information = 0;
    }

    if (const uint32_t error = object->start(request)) {
        // Completing the failed request wakes any waiter and sets the event, and
        // getOverlappedResult then reads the same error.
        request->complete(error);
        if (overlapped) ov->status = error;
        return error;
    }
    // The outcome is collected later through getOverlappedResult on the Overlapped's stored
    // request.
    if (overlapped && (request->pended() || !request->isComplete())) return ERROR_IO_PENDING;

    // Synchronous: the caller's thread waits for the answer, however late it comes.
    request->wait();
    const uint32_t error = request->error();
    const uint32_t bytes = request->information();
    if (bytesReturned) *bytesReturned = bytes;
    if (overlapped) {
        ov->status = error;
        ov->information = bytes;
    }
    return error;
}

uint32_t getOverlappedResult(Handle /*file*/, Overlapped& ov, uint32_t& bytes, bool wait) {
    bytes = 0;
    const auto& request = ov.request_;
    if (!request) return ERROR_INVALID_PARAMETER;
    // A waiting caller also waits for the event to be set, so that it may reset it afterwards.
    if (wait) {
        request->wait();
    } else if (!request->isComplete()) {
        // A non-waiting call on an unfinished request leaves status and information unchanged.
        return ERROR_IO_INCOMPLETE;
    }
    ov.status = request->error();
    ov.information = request->information();
    bytes = ov.information;
    return ov.status;
}

uint32_t cancelIo(Handle file) {
    const auto object = lookupHandleAs<DeviceFileObject>(file);
    if (!object) return ERROR_INVALID_HANDLE;
    return object->cancelAll();
}

}  // namespace plat
