#include "core/channel/chChannel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "contracts/DriverEnvelope.h"
#include "core/channel/ChannelTable.h"
#include "core/channel/OverlappedTokens.h"
#include "core/channel/chChannelTables.h"
#include "core/os/caFunctions.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"
#include "platform/base/Clock.h"
#include "platform/base/WinError.h"

namespace {

constexpr int kNoThunk = POSERR_SYS_OS_ERROR;  // Windows 3.1 without its 16-bit library
constexpr uint32_t kReadWrite = plat::GENERIC_READ | plat::GENERIC_WRITE;
constexpr uint32_t kShareReadWrite = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;

// Every channel function answers only the low byte of its outcome.
int lowByte(uint32_t outcome) {
    return static_cast<int>(outcome & 0xFF);
}
int lowByte(int outcome) {
    return lowByte(static_cast<uint32_t>(outcome));
}

const ChannelNameRow* findName(const char* name) {
    if (!name) return nullptr;
    const std::string_view wanted(name);
    for (const auto& row : kChannelNames) {
        if (row.logicalName == wanted) return &row;
    }
    return nullptr;
}

uint32_t requestCode(int kind, int request) {
    return kChannelCodeBase[static_cast<size_t>(kind)] | static_cast<uint32_t>(request) << 2;
}

// The number of caller bytes that travel: at most the envelope's data area.
size_t carried(const void* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    return std::min<size_t>(static_cast<size_t>(length), sizeof(DriverEnvelope::data));
}

// A fresh envelope: header zero, the caller's bytes, the rest zero. Shared, so that a request left
// pending keeps it until the driver completes it.
std::shared_ptr<DriverEnvelope> makeEnvelope(const void* buffer, size_t bytes) {
    auto envelope = std::make_shared<DriverEnvelope>();
    if (bytes) std::memcpy(envelope->data, buffer, bytes);
    return envelope;
}

// Sends an envelope; the system's error (0: complete, ERROR_IO_PENDING: pending).
uint32_t send(plat::Handle device, uint32_t code, const std::shared_ptr<DriverEnvelope>& envelope,
              plat::Overlapped* ov) {
    uint32_t bytes = 0;
    return plat::deviceIoControl(device, code, envelope.get(), sizeof(DriverEnvelope), envelope.get(),
                                 sizeof(DriverEnvelope), &bytes, ov, envelope);
}

// The driver's answer of a completed request: its data back to the caller, its status byte.
int completed(const DriverEnvelope& envelope, void* buffer, size_t bytes) {
    if (bytes) std::memcpy(buffer, envelope.data, bytes);
    return lowByte(envelope.status);
}

bool isChannelPlatform(int platform) {
    return platform == kPlatformWindowsNT || platform == kPlatformWindows9x || platform == kPlatformWin32s;
}

// ---- Windows NT ----

// The communication driver's open or close request in a zeroed envelope: the system's error.
uint32_t sendDcsRequest(const ChannelEntry& entry, int request, uint32_t* status) {
    auto envelope = makeEnvelope(nullptr, 0);
    plat::Overlapped own;
    const uint32_t error = send(entry.device, requestCode(entry.kind, request), envelope,
                                entry.kind == kChannelKindDcsOverlapped ? &own : nullptr);
    if (status) *status = envelope->status;
    return error;
}

int openNT(const char* name, plat::Handle& handle) {
    ChannelTable& table = ChannelTable::instance();
    const int index = table.reserve();
    if (index < 0) return lowByte(kChannelNoChannel);
    const ChannelNameRow* row = findName(name);
    if (!row) {
        table.unreserve(index);
        return lowByte(kChannelNoChannel);
    }

    ChannelEntry entry;
    entry.kind = row->kind;
    const bool overlapped = row->kind == kChannelKindDcsOverlapped || row->kind == kChannelKindKeyboard;
    if (const uint32_t error =
            plat::createFile(row->ntDevice, kReadWrite, kShareReadWrite, overlapped, entry.device)) {
        table.unreserve(index);
        return lowByte(error);
    }
    // A failed open leaves nothing behind: what it opened is closed, its entry free again.
    auto fail = [&](uint32_t error) {
        if (entry.dataEvent) caEventSemDestroy(entry.dataEvent);
        if (entry.queryEvent) caEventSemDestroy(entry.queryEvent);
        plat::closeHandle(entry.device);
        table.unreserve(index);
        return lowByte(error);
    };

    int result = 0;
    switch (row->kind) {
        case kChannelKindDcs:
        case kChannelKindDcsOverlapped: {
            uint32_t status = 0;
            if (const uint32_t error = sendDcsRequest(entry, kDcsRequestOpen, &status)) return fail(error);
            result = lowByte(status);
            break;
        }
        case kChannelKindKeyboard: {
            // The data and query events ("KIV_KBD_0x%08X" and "KIV_KBD_QUERY_0x%08X" after the device's
            // handle) are only ever signalled in this process, when a request completes: they get no
            // name, so no other local user can make one first and keep the keyboard from us.
            if (const int error = caEventSemCreate(nullptr, &entry.dataEvent))
                return fail(static_cast<uint32_t>(error));
            if (const int error = caEventSemCreate(nullptr, &entry.queryEvent))
                return fail(static_cast<uint32_t>(error));
            break;
        }
        default:
            break;
    }
    table.publish(index, entry);
    handle = ChannelTable::handleOf(index);
    return result;
}

int ioctlNT(plat::Handle handle, int request, void* buffer, int length) {
    const auto entry = ChannelTable::instance().find(handle);
    if (!entry) return 0;
    if (entry->kind < kChannelKindDcs || entry->kind > kChannelKindNvram)
        return lowByte(POSERR_SYS_INTERNAL_ERROR);

    const size_t bytes = carried(buffer, length);
    auto envelope = makeEnvelope(buffer, bytes);
    const uint32_t code = requestCode(entry->kind, request);
    uint32_t error = 0;

    switch (entry->kind) {
        case kChannelKindDcsOverlapped:
            if (request == kDcsRequestWaitInterrupt) {
                // The caller's block, by the token in its second word; the device's handle goes into its
                // first word (the envelope already carries what the caller put there).
                uint32_t token = 0;
                if (bytes >= 8) std::memcpy(&token, static_cast<const uint8_t*>(buffer) + 4, sizeof token);
                if (bytes >= 4) std::memcpy(buffer, &entry->device, sizeof entry->device);
                plat::Overlapped* ov = OverlappedTokens::instance().find(token);
                if (!ov) return lowByte(plat::ERROR_INVALID_PARAMETER);
                error = send(entry->device, code, envelope, ov);
                if (error == plat::ERROR_IO_PENDING) return kChannelPending;
            } else {
                plat::Overlapped own;
                error = send(entry->device, code, envelope, &own);
                if (error == plat::ERROR_IO_PENDING) {
                    uint32_t returned = 0;
                    error = plat::getOverlappedResult(entry->device, own, returned, false);
                    // Still running: the request keeps its envelope until the driver completes it.
                    if (error == plat::ERROR_IO_INCOMPLETE) return kChannelPending;
                }
            }
            break;
        case kChannelKindKeyboard: {
            const bool query = request == kKbdRequestQueryFirst || request == kKbdRequestQueryLast;
            if (!query) plat::sleepMs(kKbdRequestDelayMs);
            plat::Overlapped ov;
            ov.event = query ? entry->queryEvent : entry->dataEvent;
            error = send(entry->device, code, envelope, &ov);
            if (error == plat::ERROR_IO_PENDING) {
                uint32_t returned = 0;
                error = plat::getOverlappedResult(entry->device, ov, returned, true);
                caEventSemReset(ov.event);
            }
            break;
        }
        default:
            error = send(entry->device, code, envelope, nullptr);
            break;
    }
    if (error) return lowByte(error);
    return completed(*envelope, buffer, bytes);
}

int closeNT(plat::Handle handle) {
    const auto entry = ChannelTable::instance().release(handle);
    if (!entry) return 0;
    if (entry->kind == kChannelKindKeyboard) {
        caEventSemDestroy(entry->dataEvent);
        caEventSemDestroy(entry->queryEvent);
    }
    // The driver's close request; its outcome is not the caller's (closing the device ends whatever
    // it leaves pending).
    if (entry->kind == kChannelKindDcs || entry->kind == kChannelKindDcsOverlapped)
        sendDcsRequest(*entry, kDcsRequestClose, nullptr);
    return lowByte(plat::closeHandle(entry->device));
}

// ---- Windows 95/98 ----

int open9x(const char* name, plat::Handle& handle) {
    if (!name) return lowByte(plat::ERROR_INVALID_NAME);
    const ChannelNameRow* row = findName(name);
    const std::string_view device = row && !row->vxdDevice.empty() ? row->vxdDevice : std::string_view(name);
    plat::Handle vxd = plat::kNullHandle;
    // No access rights, no sharing: the VxD is only asked, never read or written as a file.
    if (const uint32_t error = plat::createFile(device, 0, 0, false, vxd)) {
        handle = plat::kInvalidHandle;
        return lowByte(error);
    }
    uint32_t answer = 0;
    if (const uint32_t error =
            plat::deviceIoControl(vxd, kVxdCodeOpen, nullptr, 0, nullptr, 0, &answer, nullptr)) {
        plat::closeHandle(vxd);
        handle = plat::kInvalidHandle;
        return lowByte(error);
    }
    handle = vxd;
    return lowByte(answer);
}

// One synchronous call with the caller's buffer as input and output; the VxD answers its status in
// the bytes-returned count.
int call9x(plat::Handle handle, uint32_t code, void* buffer, int length) {
    if (length < 0) return lowByte(plat::ERROR_INVALID_PARAMETER);
    const uint32_t size = buffer ? static_cast<uint32_t>(length) : 0;
    uint32_t answer = 0;
    if (const uint32_t error =
            plat::deviceIoControl(handle, code, buffer, size, buffer, size, &answer, nullptr))
        return lowByte(error);
    return lowByte(answer);
}

int close9x(plat::Handle handle) {
    int result = call9x(handle, kVxdCodeClose, nullptr, 0);
    if (const uint32_t error = plat::closeHandle(handle)) result = lowByte(error);
    return result;
}

}  // namespace

int chDevOpen(const char* name, plat::Handle& handle) {
    switch (chQueryPlatform()) {
        case kPlatformWindowsNT:
            return openNT(name, handle);
        case kPlatformWindows9x:
            return open9x(name, handle);
        case kPlatformWin32s:
            return lowByte(kNoThunk);
        default:
            return lowByte(POSERR_SYS_INTERNAL_ERROR);
    }
}

int chDevIoctl(plat::Handle handle, int request, void* buffer, int length, int /*unused*/) {
    switch (chQueryPlatform()) {
        case kPlatformWindowsNT:
            return ioctlNT(handle, request, buffer, length);
        case kPlatformWindows9x:
            return call9x(handle, static_cast<uint32_t>(request) | kVxdRequestFlag, buffer, length);
        case kPlatformWin32s:
            return lowByte(kNoThunk);
        default:
            return lowByte(POSERR_SYS_INTERNAL_ERROR);
    }
}

int chDevClose(plat::Handle handle) {
    switch (chQueryPlatform()) {
        case kPlatformWindowsNT:
            return closeNT(handle);
        case kPlatformWindows9x:
            return close9x(handle);
        case kPlatformWin32s:
            return lowByte(kNoThunk);
        default:
            return lowByte(POSERR_SYS_INTERNAL_ERROR);
    }
}

int chDevPostRegister(plat::Handle handle, void* buffer, int length) {
    const int platform = chQueryPlatform();
    if (!isChannelPlatform(platform)) return lowByte(POSERR_SYS_INTERNAL_ERROR);
    if (platform == kPlatformWindows9x) return call9x(handle, kVxdCodePostRegister, buffer, length);
    if (platform == kPlatformWin32s) return lowByte(kNoThunk);
    return 0;
}

int chDevPostUnregister(plat::Handle handle, void* buffer, int length) {
    const int platform = chQueryPlatform();
    if (!isChannelPlatform(platform)) return lowByte(POSERR_SYS_INTERNAL_ERROR);
    if (platform == kPlatformWindows9x) return call9x(handle, kVxdCodePostUnregister, buffer, length);
    if (platform == kPlatformWin32s) return lowByte(kNoThunk);
    return 0;
}

uint32_t chRegisterOverlapped(plat::Overlapped* ov) {
    return OverlappedTokens::instance().add(ov);
}

void chUnregisterOverlapped(uint32_t token) {
    OverlappedTokens::instance().remove(token);
}
