/*
 * Drives one slot's adapter card through two driver channels: one for the card's memory window,
 * reset and power, and one for its NVRAM. Each Run pass after the first reads the card's image and
 * works through its status bits: self-test answers, link messages, and one inbound frame handed to
 * the matching PDEV. The pass then steps the run state, writes the image back carrying one group
 * of commands, and asks the driver for the next buffer. Frames queued through SendFrame, the
 * pending command bits and the pending mode, poll list and parameters are kept under queueLock_,
 * and BuildAndWrite drains them into the image. The constructor opens the channels, and the first
 * Run issues the card reset.
 */
#include "core/sio/SIOAM.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "contracts/DcsRequests.h"
#include "contracts/NvramRequests.h"
#include "core/channel/CalculateCRC.h"
#include "core/channel/chChannel.h"
#include "core/channel/chServices.h"
#include "core/log/ErrorLog.h"
#include "core/log/Trace.h"
#include "core/objects/COMD.h"
#include "core/objects/DeviceLock.h"
#include "core/objects/PDEV.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/slots/AddressTable.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "platform/base/Clock.h"

using namespace siowin;

namespace {

constexpr char kModule[] = "SIOAM.cpp, syscode, Vesk core library";
constexpr unsigned long kTraceComponent = 93;

constexpr char kDcsChannelName[] = "\\\\.\\KIVDCS$";
constexpr char kNvramChannelName[] = "\\\\.\\KIVNVR$";

// Event ids for clErrorLog. The driver failures pass POSERR_SYS_OS_ERROR as major and the driver's
// code as minor.
constexpr uint32_t kEventResetFailed = 801;
constexpr uint32_t kEventErrorForNoPdev = 802;
constexpr uint32_t kEventUnexpectedMessage = 803;
constexpr uint32_t kEventFrameForNoPdev = 804;
constexpr uint32_t kEventBadFrameLength = 806;
constexpr uint32_t kEventPollListFull = 808;
constexpr uint32_t kEventBufferRequestFailed = 809;
constexpr uint32_t kEventWriteFailed = 810;
constexpr uint32_t kEventReadFailed = 811;
constexpr uint32_t kEventDcsCloseFailed = 813;
constexpr uint32_t kEventSlotInfoFailed = 814;
constexpr uint32_t kEventNvramInfoFailed = 815;
constexpr uint32_t kEventDcsOpenFailed = 816;
constexpr uint32_t kEventNvramCloseFailed = 817;
constexpr uint32_t kEventNoImageMemory = 821;

// Majors of the message and frame events, and of the full poll list.
constexpr uint32_t kMajorLinkEvent = 811;
constexpr uint32_t kMajorPollListFull = 812;

// Trace ids.
constexpr uint32_t kTraceEcLevel = 32;
constexpr uint32_t kTraceMemoryDump = 33;
constexpr uint32_t kTraceMessage = 34;
constexpr uint32_t kTraceFrameIn = 35;
constexpr uint32_t kTraceFrameOut = 36;
constexpr uint32_t kTraceManufacturingTest = 37;
constexpr uint32_t kTraceTestsComplete = 38;
constexpr uint32_t kTracePollList = 39;
constexpr uint32_t kTraceWrapTest = 40;
constexpr uint32_t kTraceInfoFrameIn = 43;
constexpr uint32_t kTraceInfoFrameOut = 44;
constexpr uint32_t kTraceBufferRequest = 100;
constexpr uint32_t kTraceImageRead = 101;
constexpr uint32_t kTraceImageWritten = 102;

// Timers of the run states, in clock milliseconds.
constexpr int64_t kSelfTestWaitMs = 10'000;
// Stopping ends after more than 1000 ms, or after more than 3 passes without a dispatched fresh
// image, whichever comes first.
constexpr int64_t kStopWaitMs = 1'000;
constexpr int kStopPassesMax = 3;
// While not running, more than 8 passes without a fresh image force a buffer request.
constexpr int kIdlePassesMax = 8;
constexpr int64_t kConfigurationMarkSeconds = 7;

// The room for device pairs after the first pairs of the poll list.
constexpr size_t kPollRoomOnePort = 92;
// Both sizes end the list at the same length: 2 + 92 or 4 + 90 bytes, which is 94 bytes or 47
// port/address pairs.
constexpr size_t kPollRoomTwoPorts = 90;
// Each port gets at least five pairs; RebuildPollList pads a short port with its rest address 0.
constexpr int kPollPairsPerPort = 5;

bool tracing() {
    const COMD* comd = pcomd;
    // Tracing follows bit 0x2 of the shared trace options; with no COMD nothing is traced.
    return comd != nullptr && (comd->traceOptions & 0x2) != 0;
}

bool usable(const PDEV* pdev) {
    // The list walks pass over an entry whose PDEV memory is not writable.
    return chCheckBuffer(pdev, sizeof(PDEV), chAccessWrite) == 0;
}

uint16_t readU16(const uint8_t* at) {
    // Little-endian: the bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t readU32(const uint8_t* at) {
    // Copied byte by byte, so an unaligned position in the image works; the host's byte order
    // applies.
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A trace record of the slot byte followed by `data`.
void traceWithSlot(int slot, uint32_t traceId, const uint8_t* data, size_t length) {
    if (!tracing()) return;
    // The slot becomes the first byte of the record; a zero length traces the slot alone.
    std::vector<uint8_t> record;
    record.reserve(length + 1);
    record.push_back(static_cast<uint8_t>(slot));
    if (length != 0) record.insert(record.end(), data, data + length);
    clTrace(kTraceComponent, traceId, record.data(), record.size());
}

}  // namespace

SIOAM::SIOAM(int slot, short key, const unsigned char* name)
    : SIOAM(slot, key, reinterpret_cast<const char*>(name)) {}

SIOAM::SIOAM(int slot, short key, const char* name) : ADAPTER(slot, key, name) {
    // The adapter counts as docked from the start, so RebuildPollList doesn't filter by
    // undockedAddresses.
    docked = 1;
    // Allocates a zeroed image. If the memory can't be had, the failure is logged and ReadImage
    // reports no fresh image on every pass.
    image.reset(new (std::nothrow) uint8_t[kImageSize]());
    if (!image) clErrorLog(kEventNoImageMemory, POSERR_SYS_OS_ERROR, 0, kModule, this, sizeof(ADAPTER));
    OpenDD();
    // The first buffer is requested only when both channels opened.
    if (dcsChannel != plat::kNullHandle && nvramChannel != plat::kNullHandle) RequestBuffer();
}

SIOAM::~SIOAM() {
    CloseDD();
}

int64_t SIOAM::Now() {
    // Milliseconds of the platform tick; SetMarks divides by 1000 to get seconds.
    return static_cast<int64_t>(plat::tickCount64());
}

bool SIOAM::HasPortB() {
    return ValidatePort(kPortB) == POS_SUCCESS;
}

void SIOAM::LogDriverFailure(uint32_t event, int rc) {
    // The driver-gone status is logged only the first time per adapter, because exchange returns
    // true on every later call. driversGone_ also lets StopRunning and Run end the stop early.
    if (rc == kChannelDriverGone && driversGone_.exchange(true)) return;
    clErrorLog(event, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this, sizeof(ADAPTER));
}

void SIOAM::SetMarks() {
    configurationMark = 1;
    // At 12,345 ms the deadline becomes 12 + 7 = 19 seconds; every later Run pass clears both
    // marks.
    configurationDeadline = Now() / 1000 + kConfigurationMarkSeconds;
}

void SIOAM::ClearMarks() {
    configurationMark = 0;
    configurationDeadline = 0;
}

// ---- driver requests ----

int SIOAM::OpenDD() {
    // A DCS failure is logged and returns POSERR_SYS_OS_ERROR. An NVRAM failure is not logged, and
    // its code is returned only when the DCS channel opened.
    int result = POS_SUCCESS;
    plat::Handle handle = plat::kNullHandle;
    if (const int rc = chDevOpen(kDcsChannelName, handle); rc != 0) {
        // An open the driver refused may still have taken a channel.
        if (handle != plat::kNullHandle) chDevClose(handle);
        clErrorLog(kEventDcsOpenFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(ADAPTER));
        dcsChannel = plat::kNullHandle;
        result = POSERR_SYS_OS_ERROR;
    } else {
        dcsChannel = handle;
    }
    // Reset so that a handle left from the first open is not taken for the second.
    handle = plat::kNullHandle;
    if (const int rc = chDevOpen(kNvramChannelName, handle); rc != 0) {
        if (handle != plat::kNullHandle) chDevClose(handle);
        nvramChannel = plat::kNullHandle;
        if (result == POS_SUCCESS) result = rc;
    } else {
        nvramChannel = handle;
    }
    return result;
}

int SIOAM::CloseDD() {
    // Each channel is closed on its own and nulled even when its close fails, so a second call
    // never closes a handle twice.
    int result = POS_SUCCESS;
    if (dcsChannel != plat::kNullHandle) {
        if (const int rc = chDevClose(dcsChannel); rc != 0) {
            clErrorLog(kEventDcsCloseFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                       sizeof(ADAPTER));
            result = POSERR_SYS_OS_ERROR;
        }
        dcsChannel = plat::kNullHandle;
    }
    if (nvramChannel != plat::kNullHandle) {
        if (const int rc = chDevClose(nvramChannel); rc != 0) {
            clErrorLog(kEventNvramCloseFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                       sizeof(ADAPTER));
            result = POSERR_SYS_OS_ERROR;
        }
        nvramChannel = plat::kNullHandle;
    }
    return result;
}

int SIOAM::RequestBuffer() {
    // Counted and traced before the channel check, so attempts made without a DCS channel show up
    // too.
    ++bufferRequests;
    // The record says only that a buffer was asked for; the slot is the file's own.
    SlotTrace(slotIndex, kTraceBufferRequest, nullptr, 0);
    uint32_t slot = static_cast<uint32_t>(slotIndex);
    if (dcsChannel == plat::kNullHandle) return POSERR_SYS_OS_ERROR;
    // The slot number is the whole request.
    if (const int rc = chDevIoctl(dcsChannel, kDcsRequestBuffer, &slot, sizeof slot, 0); rc != 0) {
        LogDriverFailure(kEventBufferRequestFailed, rc);
        return POSERR_SYS_OS_ERROR;
    }
    return POS_SUCCESS;
}

int SIOAM::NvramRead(void* buffer, int length) {
    // The driver's status is returned unchanged; only a missing channel is mapped to an error.
    if (nvramChannel == plat::kNullHandle) return POSERR_SYS_INTERNAL_ERROR;
    return chDevIoctl(nvramChannel, kNvrRead, buffer, length, 0);
}

int SIOAM::NvramWrite(void* buffer, int length) {
    if (nvramChannel == plat::kNullHandle) return POSERR_SYS_INTERNAL_ERROR;
    return chDevIoctl(nvramChannel, kNvrWrite, buffer, length, 0);
}

int SIOAM::PowerRequest(void* buffer, int length) {
    if (dcsChannel == plat::kNullHandle) return POSERR_SYS_INTERNAL_ERROR;
    return chDevIoctl(dcsChannel, kDcsPower, buffer, length, 0);
}

int SIOAM::GetDCSInfo(unsigned short& adapterId, unsigned short& ports) {
    adapterId = 0;
    ports = 0;
    // Slot 0 reports no adapter id and no ports, with success.
    if (slotIndex == 0) return POS_SUCCESS;
    if (dcsChannel == plat::kNullHandle) return kStatusNoAdapter;
    uint8_t data[sizeof(kivdcs::DcsSlotInfoData)] = {};
    const uint32_t slot = static_cast<uint32_t>(slotIndex);
    // The buffer is used both ways: the slot number fills the first four bytes, and the driver
    // answers DcsSlotInfoData in the same buffer. The 32-bit fields are cut to 16 bits.
    std::memcpy(data, &slot, sizeof slot);
    const int rc = chDevIoctl(dcsChannel, kDcsSlotInfo, data, sizeof data, 0);
    // An empty slot and a bad slot are reported separately to the caller and are not logged.
    if (rc == kStatusEmptySlot) return kStatusNoAdapter;
    if (rc == kStatusBadSlot) return kStatusInvalidSlot;
    if (rc != 0) {
        clErrorLog(kEventSlotInfoFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(ADAPTER));
        return POSERR_SYS_OS_ERROR;
    }
    adapterId = static_cast<unsigned short>(readU32(data + offsetof(kivdcs::DcsSlotInfoData, adapterId)));
    ports = static_cast<unsigned short>(readU32(data + offsetof(kivdcs::DcsSlotInfoData, ports)));
    return POS_SUCCESS;
}

int SIOAM::GetNVRAMInfo(NvramInfoStruct& info, unsigned short& nvramType) {
    if (nvramChannel == plat::kNullHandle) return kStatusNoAdapter;
    uint8_t data[kNvrInfoLength] = {};
    const uint32_t slot = static_cast<uint32_t>(slotIndex);
    std::memcpy(data, &slot, sizeof slot);
    const int rc = chDevIoctl(nvramChannel, kNvrInfo, data, sizeof data, 0);
    if (rc == kStatusEmptySlot) return kStatusNoAdapter;
    if (rc == kStatusBadSlot) return kStatusInvalidSlot;
    if (rc != 0) {
        clErrorLog(kEventNvramInfoFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(ADAPTER));
        return POSERR_SYS_OS_ERROR;
    }
    using kivnvram::NvrArea;
    using kivnvram::NvrInfoData;
    constexpr size_t kArea0 = offsetof(NvrInfoData, areas);
    // Area 2 lies two NvrArea records past area 0; only its length is taken.
    constexpr size_t kArea2 = kArea0 + 2 * sizeof(NvrArea);
    info.area2Length = readU32(data + kArea2 + offsetof(NvrArea, length));
    info.area0Length = readU32(data + kArea0 + offsetof(NvrArea, length));
    info.area0Start = readU32(data + kArea0 + offsetof(NvrArea, start));
    nvramType = readU16(data + offsetof(NvrInfoData, nvramType));
    return POS_SUCCESS;
}

// Starts from "no local NVRAM at port 0", so any failure below leaves that answer in place.
void SIOAM::GetLocalNvramInfo(NvramInfoStruct& info) {
    info.area2Length = 0;
    info.area0Length = 0;
    info.area0Start = 0;
    info.size = 0;
    info.pdevClass = kNoLocalNvram;
    info.port = 0;
    unsigned short id = 0;
    unsigned short ports = 0;
    if (GetDCSInfo(id, ports) != POS_SUCCESS) return;
    // portCount and portList are set here even when the NVRAM query then fails.
    portCount = ports;
    unsigned short type = 0;
    if (GetNVRAMInfo(info, type) != POS_SUCCESS) {
        // The ports are the driver's all the same: without port 0x22 its devices would never be found.
        portList[0] = kPortA;
        if (portCount > 1) portList[1] = kPortB;
        return;
    }
    // For NVRAM type 0 on an adapter whose id is neither 5 nor 0x917D, port 0 joins the list
    // first. With 2 ports from the driver, portCount becomes 3 and the list is 0, kPortA, kPortB.
    if (type == 0 && id != 5 && id != 0x917D) {
        // The card's NVRAM answers at port 0.
        portCount = ports + 1;
        portList[0] = 0;
        portList[1] = kPortA;
        if (portCount > 2) portList[2] = kPortB;
        info.port = 0;
    } else {
        portList[0] = kPortA;
        // With id 8, info.port stays 0.
        if (id != 8) info.port = kPortA;
        if (portCount > 1) portList[1] = kPortB;
    }
    // Any id other than 8 reports a 1024-byte NVRAM of PDEV class 8100; id 8 keeps kNoLocalNvram
    // and size 0.
    if (id != 8) {
        info.size = 1024;
        info.pdevClass = 8100;
    }
}

// ---- the frame queue ----

int SIOAM::SendFrame(const unsigned char* frame, int length) {
    // Frames are appended whole. One that would run past kFrameAreaSize is refused with
    // kQueueFull, and none of it is copied.
    if (frame == nullptr || length <= 0) return POSERR_SYS_INTERNAL_ERROR;
    std::lock_guard guard(queueLock_);
    if (static_cast<size_t>(queuedLength) + static_cast<size_t>(length) > kFrameAreaSize) return kQueueFull;
    std::memcpy(queuedFrames + queuedLength, frame, static_cast<size_t>(length));
    queuedLength = static_cast<uint16_t>(queuedLength + length);
    ++frameCount;
    // kCmdFrames makes BuildAndWrite move the queue into the next fresh image.
    pendingCommands |= kCmdFrames;
    return POS_SUCCESS;
}

int SIOAM::QuerySentMessage(DeviceID id) {
    std::lock_guard guard(queueLock_);
    // Each queued entry starts with a little-endian length of the bytes after its
    // kEntryHeaderSize-byte header, so the next entry lies that length plus the header further on.
    // Returns 1 while a frame for this port and address is still queued.
    for (size_t at = 0; at + kEntryHeaderSize + 1 <= queuedLength;) {
        const uint8_t* entry = queuedFrames + at;
        if (entry[kEntryPortOffset] == id.port && entry[kEntryAddressOffset] == id.address) return 1;
        at += readU16(entry) + kEntryHeaderSize;
    }
    return 0;
}

// ---- the service pass ----

void SIOAM::StopRunning() {
    ADAPTER::StopRunning();
    // A running card passes through kStateStopping, where HandleFrame answers frames itself; from
    // any other state the adapter stops at once.
    if (runState == kStateRunning) {
        runState = kStateStopping;
        stateTime = Now();
        stopCount = 0;
    } else {
        runState = kStateStopped;
    }
    RequestBuffer();
    // Without its drivers the card can no longer be configured for the stop: the stop is over.
    if (driversGone_.load()) runState = kStateStopped;
}

int SIOAM::Run(int /*slot*/, int /*arg*/) {
    // The first call only resets the card. A failed or impossible reset goes straight to
    // configuring; a successful one queues kCmdReset and starts the self-test timer.
    if (!started) {
        started = 1;
        uint32_t slot = static_cast<uint32_t>(slotIndex);
        const int rc = dcsChannel != plat::kNullHandle
                           ? chDevIoctl(dcsChannel, kDcsReset, &slot, sizeof slot, 0)
                           : POSERR_SYS_OS_ERROR;
        if (rc != 0) {
            LogDriverFailure(kEventResetFailed, rc);
            // Without a reset there is no self-test to wait for.
            runState = kStateConfigure;
        } else {
            runState = kStateResetIssued;
            std::lock_guard guard(queueLock_);
            pendingCommands |= kCmdReset;
            stateTime = Now();
        }
        // Both paths set the configuration marks, and the next pass clears them.
        SetMarks();
        return runState;
    }
    if (runState == kStateStopped) return kStateStopped;
    ClearMarks();
    ++servicePasses;
    const bool fresh = ReadImage();
    // With the drivers gone no image will come, so a stopping adapter ends here instead of waiting
    // out its timers.
    if (!fresh && driversGone_.load() && runState >= kStateStopping) {
        runState = kStateStopped;  // as in StopRunning
        return runState;
    }
    // The order matters: status handling tells StepState whether a frame was dispatched, and
    // BuildAndWrite runs last so it can send what this pass queued.
    bool dispatched = false;
    if (fresh) dispatched = HandleStatus();
    StepState(fresh, dispatched);
    BuildAndWrite(fresh);
    return runState;
}

bool SIOAM::ReadImage() {
    ++readAttempts;
    if (!image || dcsChannel == plat::kNullHandle) return false;
    // {slot, time the read may wait, image}; the driver answers the image at the same place.
    std::vector<uint8_t> request(8 + kImageSize);
    const uint32_t slot = static_cast<uint32_t>(slotIndex);
    // On Win32s the read doesn't wait; on other platforms it waits up to kDcsReadWait.
    const uint32_t wait = chQueryPlatform() == kPlatformWin32s ? 0 : kDcsReadWait;
    std::memcpy(request.data(), &slot, sizeof slot);
    std::memcpy(request.data() + 4, &wait, sizeof wait);
    const int rc =
        chDevIoctl(dcsChannel, kDcsReadWindow, request.data(), static_cast<int>(request.size()), 0);
    if (rc == 0) {
        std::memcpy(image.get(), request.data() + 8, kImageSize);
        SlotTrace(slotIndex, kTraceImageRead, image.get(), kImageSize);
        ++readsDone;
        return true;
    }
    // Not-ready is only counted, and a stopped read while the adapter isn't running is expected;
    // any other status is logged.
    if (rc == kStatusNotReady) {
        ++readsNotReady;
    } else if (rc == kStatusReadStopped && running == 0) {
        // The driver is going away with the server; nothing to report.
    } else {
        LogDriverFailure(kEventReadFailed, rc);
    }
    return false;
}

int SIOAM::WriteImage() {
    SlotTrace(slotIndex, kTraceImageWritten, image.get(), kImageSize);
    // The request is {slot, image}: the whole image goes back every time.
    std::vector<uint8_t> request(4 + kImageSize);
    const uint32_t slot = static_cast<uint32_t>(slotIndex);
    std::memcpy(request.data(), &slot, sizeof slot);
    std::memcpy(request.data() + 4, image.get(), kImageSize);
    const int rc =
        chDevIoctl(dcsChannel, kDcsWriteWindow, request.data(), static_cast<int>(request.size()), 0);
    if (rc != 0) {
        LogDriverFailure(kEventWriteFailed, rc);
        return POSERR_SYS_OS_ERROR;
    }
    return POS_SUCCESS;
}

bool SIOAM::HandleStatus() {
    uint8_t* img = image.get();
    // Works through the status byte lowest bit first, since x & -x isolates that bit: 0x0C gives
    // 0x04, then 0x08. passStatus keeps the byte as it was read.
    const uint8_t status = img[kStatusOffset];
    passStatus = status;
    const uint8_t slot = static_cast<uint8_t>(slotIndex);
    while (img[kStatusOffset] != 0) {
        const uint8_t bit = static_cast<uint8_t>(img[kStatusOffset] & -img[kStatusOffset]);
        switch (bit) {
            case kStWrapTestComplete:
            case kStEcLevel:
            case kStMemoryDump: {
                // These three answers share their bit with the command that asked for them.
                // Clearing the bit in the image and in pendingCommands stops the request from
                // being sent again.
                img[kCommandOffset] &= static_cast<uint8_t>(~bit);
                {
                    std::lock_guard guard(queueLock_);
                    pendingCommands &= static_cast<uint8_t>(~bit);
                }
                if (bit == kStWrapTestComplete) {
                    traceWithSlot(slot, kTraceWrapTest, nullptr, 0);
                } else if (bit == kStMemoryDump) {
                    traceWithSlot(slot, kTraceMemoryDump, nullptr, 0);
                } else {
                    ecLevel = img[kEcLevelOffset];
                    traceWithSlot(slot, kTraceEcLevel, &ecLevel, 1);
                    // An EC level that arrives after the self-test moves the card on to
                    // configuration.
                    if (runState == kStateTestsComplete) runState = kStateConfigure;
                }
                break;
            }
            case kStMessages:
                HandleMessages();
                break;
            case kStManufacturingTest:
                traceWithSlot(slot, kTraceManufacturingTest, nullptr, 0);
                break;
            case kStTestsComplete:
                traceWithSlot(slot, kTraceTestsComplete, nullptr, 0);
                if (runState == kStateRunning) {
                    // The card reset itself: it needs its poll list and parameters again.
                    pendingMode = 0;
                    // A stored rate of zero makes RebuildPollList see a change and queue the
                    // parameters again, unless the new rate is also 0.
                    pendingParameters[2] = 0;
                    RebuildPollList();
                } else if (runState < kStateRunning) {
                    // While stopping the card is not started again: the stop goes on to its end.
                    img[kCommandOffset] &= static_cast<uint8_t>(~kCmdReset);
                    {
                        std::lock_guard guard(queueLock_);
                        // The reset request is dropped and an EC-level request is queued instead;
                        // its answer comes as kStEcLevel.
                        pendingCommands = static_cast<uint8_t>(
                            (pendingCommands & ~(kCmdReset | kCmdEcLevel)) | kCmdEcLevel);
                    }
                    // stateTime restarts the self-test wait that StepState checks.
                    runState = kStateTestsComplete;
                    stateTime = Now();
                }
                break;
            default:  // 0x10 is looked at below, 0x20 asks for nothing
                break;
        }
        // The bit is cleared last, so the loop ends once every bit has been handled.
        img[kStatusOffset] &= static_cast<uint8_t>(~bit);
    }
    // Messages and a frame in one image: the frame is dropped, the device sends it again.
    if ((status & kStFrame) == 0 || (status & kStMessages) != 0) return false;
    return HandleFrame();
}

void SIOAM::HandleMessages() {
    const uint8_t* img = image.get();
    // Bounded by the card's area whatever length it claims.
    const size_t length = std::min<size_t>(readU16(img + kMessageLengthOffset), kMessagesSize);
    const uint8_t* area = img + kMessagesOffset;
    for (size_t at = 0; at < length;) {
        const uint8_t* entry = area + at;
        // An entry is a count byte n followed by n bytes, starting with the type: {3, type, port,
        // address} takes 4 bytes, so at moves on by n + 1.
        const size_t n = entry[0];
        if (n == 0 || at + n + 1 > length) break;  // no type, or overruns the area: the walk ends
        const uint8_t type = entry[1];
        const bool hasDevice = messageHasDevice(type);
        if (hasDevice && n < 3) break;  // its port and address are missing
        const uint8_t port = hasDevice ? entry[2] : 0;
        const uint8_t address = hasDevice ? entry[3] : 0;
        at += n + 1;

        if (type != kMsgLost && tracing()) {
            // The trace record holds the count byte and at most four bytes of the entry.
            uint8_t record[5] = {static_cast<uint8_t>(n)};
            const size_t shown = std::min<size_t>(n, 4);
            std::memcpy(record + 1, entry + 1, shown);
            traceWithSlot(slotIndex, kTraceMessage, record, shown + 1);
        }
        const uint32_t minor =
            static_cast<uint32_t>(type) << 16 | static_cast<uint32_t>(port) << 8 | static_cast<uint32_t>(n);
        if (type == kMsgLost || type == kMsgError) {
            // Lost and error messages reach a device only while running, and only when both the
            // slot lock and the device lock are had. An error for an unlisted device is logged; a
            // lost message for one is not.
            if (runState != kStateRunning) continue;
            SLOT* slot = Slot();
            if (slot == nullptr || slotPdevs == nullptr) continue;
            SlotLock held(*slot);
            if (!held.held()) continue;
            int listStatus = 0;
            PDEV* pdev = FindListed(port, address, listStatus);
            if (pdev == nullptr) {
                if (type == kMsgError)
                    clErrorLog(kEventErrorForNoPdev, kMajorLinkEvent, minor, kModule, this, sizeof(ADAPTER),
                               entry, static_cast<uint16_t>(n + 1));
                continue;
            }
            DeviceLock device(*pdev);
            // The device receives the type byte alone.
            if (device.held()) pdev->ProcessError(&type, 1);
        } else if (type != kMsgIgnored) {
            clErrorLog(kEventUnexpectedMessage, kMajorLinkEvent, minor, kModule, this, sizeof(ADAPTER), entry,
                       static_cast<uint16_t>(n + 1));
        }
    }
}

bool SIOAM::HandleFrame() {
    uint8_t* frame = image.get() + kFrameAreaOffset;
    // The length field excludes the kInputHeaderSize-byte header. A frame shorter than
    // kInputMinLength, or one that doesn't fit the area, is logged with at most the area's bytes
    // and dropped.
    const size_t length = readU16(frame);
    const size_t total = length + kInputHeaderSize;
    if (length < kInputMinLength || total >= kFrameAreaSize) {
        clErrorLog(kEventBadFrameLength, POSERR_SYS_HW_ERROR, static_cast<uint32_t>(length), kModule, this,
                   sizeof(ADAPTER), frame, static_cast<uint16_t>(std::min(total, kFrameAreaSize)));
        return false;
    }
    const uint8_t port = frame[2];
    const uint8_t address = frame[3];
    const uint8_t control = frame[4];
    if (runState == kStateStopping) {
        // While stopping, the adapter answers the frame itself and no PDEV sees it.
        AnswerWhileStopping(port, address, control);
        return true;
    }
    // In the setup states the frame is dropped.
    if (runState != kStateRunning) return false;

    SLOT* slot = Slot();
    if (slot == nullptr || slotPdevs == nullptr) return false;
    SlotLock held(*slot);
    if (!held.held()) return false;
    int listStatus = 0;
    PDEV* pdev = FindListed(port, address, listStatus);
    if (pdev == nullptr) {
        clErrorLog(kEventFrameForNoPdev, kMajorLinkEvent, static_cast<uint32_t>(listStatus), kModule, this,
                   sizeof(ADAPTER), frame, static_cast<uint16_t>(total));
        return false;
    }
    // A frame whose control has none of the kControlInfoMask bits is traced as an information
    // frame.
    traceWithSlot(slotIndex, (control & kControlInfoMask) == 0 ? kTraceInfoFrameIn : kTraceFrameIn, frame,
                  total);
    DeviceLock device(*pdev);
    if (!device.held()) return false;
    pdev->ProcessInput(frame, static_cast<int>(total));
    // Cleared after delivery, so the image written back at the end of the pass carries no copy of
    // the frame.
    std::memset(frame, 0, total);
    return true;
}

void SIOAM::AnswerWhileStopping(uint8_t port, uint8_t address, uint8_t control) {
    uint8_t answer;
    // Worked example: control 0x02 gives ((0x02 + 2) << 4) | 0x01 = 0x41. Bits above the byte fall
    // away, so 0x32 also gives 0x41.
    if ((control & kControlInfoMask) == 0) {
        // A receive-ready that takes the frame: N(R) is the frame's N(S) + 1.
        answer = static_cast<uint8_t>(static_cast<uint8_t>((control + 2) << 4) | 0x01);
    } else if (control == kControlDisconnectedMode) {
        // A disconnected-mode frame is answered with set-normal-response-mode; any other control
        // gets no answer.
        answer = kControlSetNormalResponseMode;
    } else {
        return;
    }
    // Addresses past the table use an address wait of 30 and a byte wait of 0.
    const AddressTableRow* row = address < std::size(AddressTable) ? &AddressTable[address] : nullptr;
    // A 9-byte entry: length 4, a zero byte, the port, both waits, the address, the control, and
    // then the CRC low byte first, computed over the address and control.
    uint8_t entry[9] = {4,
                        0,
                        port,
                        static_cast<uint8_t>(row ? row->addressWaitTime : 30),
                        static_cast<uint8_t>(row ? row->byteWaitTime : 0),
                        address,
                        answer,
                        0,
                        0};
    const uint16_t crc = CalculateCRC(entry + kEntryAddressOffset, 2);
    entry[7] = static_cast<uint8_t>(crc & 0xFF);
    entry[8] = static_cast<uint8_t>(crc >> 8);
    // Queued like any device frame, so it goes out with a later image; if the queue is full, the
    // answer is dropped.
    SendFrame(entry, sizeof entry);
}

PDEV* SIOAM::FindListed(uint8_t port, uint8_t address, int& listStatus) {
    // start and fwd return 0 while the list's single cursor stands on an entry. When the walk
    // ends, its status is passed back in listStatus for the log.
    int at = slotPdevs->start();
    for (; at == 0; at = slotPdevs->fwd()) {
        auto* pdev = static_cast<PDEV*>(slotPdevs->get());
        if (!usable(pdev)) continue;
        if (pdev->deviceId.port == port && pdev->deviceId.address == address) return pdev;
    }
    listStatus = at;
    return nullptr;
}

bool SIOAM::FindAgain(const PDEV* pdev) {
    // If the cursor is still on the device, no walk is needed. Otherwise the list is walked from
    // its start, which leaves the cursor on the device when it is found.
    if (slotPdevs->get() == pdev) return true;
    // The list has one cursor: a device that looked something up in it moved it.
    for (int at = slotPdevs->start(); at == 0; at = slotPdevs->fwd()) {
        if (slotPdevs->get() == pdev) return true;
    }
    return false;
}

void SIOAM::StepState(bool fresh, bool dispatched) {
    const int64_t now = Now();
    switch (runState) {
        case kStateNew: {
            std::lock_guard guard(queueLock_);
            // kStateNew queues a reset and then waits for its self-test, as after the first Run.
            pendingCommands |= kCmdReset;
            runState = kStateResetIssued;
            break;
        }
        case kStateResetIssued:
        case kStateTestsComplete:
            // The 10-second wait is checked only on passes with a fresh image. When it runs out, a
            // still-pending EC-level request is withdrawn from both the image and the queue.
            if (fresh && now - stateTime > kSelfTestWaitMs) {
                // No self-test answer: configure all the same.
                runState = kStateConfigure;
                image[kCommandOffset] &= static_cast<uint8_t>(~kCmdEcLevel);
                std::lock_guard guard(queueLock_);
                pendingCommands &= static_cast<uint8_t>(~kCmdEcLevel);
            }
            break;
        case kStateConfigure:
        case kStateStopConfigure: {
            bool queued;
            {
                std::lock_guard guard(queueLock_);
                queued = frameCount != 0;
            }
            // Configuration is queued only on a fresh image, and only when no frames are left in
            // the queue.
            if (!fresh || queued) break;
            QueueConfiguration();
            // Without port B, one pass queues port A's frame and advances. With port B, the first
            // pass queues port A's frame and sets configurationFlag; the next pass queues port B's
            // frame, clears the flag and advances.
            if (!HasPortB() || configurationFlag) {
                runState =
                    runState == kStateConfigure ? kStateConfigurationQueued : kStateStopConfigurationQueued;
                configurationFlag = 0;
            } else {
                configurationFlag = 1;
            }
            break;
        }
        case kStateRunning:
            // A pass that dispatched a frame skips device output.
            if (dispatched) break;
            ServiceOutput();
            if (pdevListChanged != 0) {
                // Ready PDEVs are deleted first, so the rebuilt poll list leaves them out.
                DeleteAnyReadyPdevs();
                RebuildPollList();
            }
            break;
        case kStateStopping:
            // Each pass without a dispatched fresh image counts toward the stop.
            if (!fresh || !dispatched) ++stopCount;
            if (now - stateTime > kStopWaitMs || stopCount > kStopPassesMax) runState = kStateStopConfigure;
            break;
        case kStateConfigurationQueued:
        case kStateStopConfigurationQueued:
        case kStateStopped:
            break;
        default:
            // Any unknown state stops the adapter.
            runState = kStateStopped;
            break;
    }
}

void SIOAM::ServiceOutput() {
    SLOT* slot = Slot();
    if (slot == nullptr || slotPdevs == nullptr) return;
    SlotLock held(*slot);
    if (!held.held()) return;
    const long now = static_cast<long>(Now());
    // The count is taken before the walk. A device callback that adds or removes a PDEV ends the
    // walk, and so does one that moves the cursor to where FindAgain can't find the device again.
    const int32_t count = slotPdevs->count();
    for (int at = slotPdevs->start(); at == 0; at = slotPdevs->fwd()) {
        auto* pdev = static_cast<PDEV*>(slotPdevs->get());
        if (usable(pdev)) {
            DeviceLock device(*pdev);
            if (device.held()) pdev->ProcessOutput(now);
        }
        // A PDEV that came or went meanwhile leaves no safe place to step on from.
        if (slotPdevs->count() != count || !FindAgain(pdev)) break;
    }
}

void SIOAM::QueueConfiguration() {
    std::lock_guard guard(queueLock_);
    // Any queued device frames are discarded, so the configuration frame goes out alone.
    frameCount = 0;
    queuedLength = 0;
    pendingCommands |= kCmdMode;
    // Mode bits outside kModeConfigureKeep are replaced by kModeConfigure.
    pendingMode = static_cast<uint8_t>((pendingMode & kModeConfigureKeep) | kModeConfigure);
    // configurationFlag 0 picks port A's frame and 1 picks port B's; with the flag set and no port
    // B, nothing is queued.
    const auto* frame = !configurationFlag ? &kConfigurationFramePortA
                        : HasPortB()       ? &kConfigurationFramePortB
                                           : nullptr;
    if (frame != nullptr) {
        std::memcpy(queuedFrames, frame->data(), frame->size());
        queuedLength = static_cast<uint16_t>(frame->size());
        frameCount = 1;
        pendingCommands |= kCmdFrames;
    }
    SetMarks();
}

void SIOAM::RebuildPollList() {
    // Cleared first; if the slot lock can't be had, it is set again so the next pass retries.
    pdevListChanged = 0;
    const bool portB = HasPortB();
    uint8_t list[kPollListSize] = {};
    size_t used = 0;
    auto append = [&](uint8_t port, uint8_t address) {
        list[used++] = port;
        list[used++] = address;
    };
    // Each port starts with its rest pair and a count of 1.
    append(kPortA, 0);
    if (portB) append(kPortB, 0);
    const size_t room = used + (portB ? kPollRoomTwoPorts : kPollRoomOnePort);
    int countA = 1;
    int countB = portB ? 1 : 0;
    // -1 means no sniffer gave a rate, so the default applies below.
    int rate = -1;

    SLOT* slot = Slot();
    if (slot != nullptr && slotPdevs != nullptr) {
        SlotLock held(*slot);
        if (!held.held()) {
            pdevListChanged = 1;  // the next pass tries again
            return;
        }
        for (int at = slotPdevs->start(); at == 0; at = slotPdevs->fwd()) {
            auto* pdev = static_cast<PDEV*>(slotPdevs->get());
            if (!usable(pdev)) continue;
            const bool sniffer = pdev->deviceType == kSnifferDeviceClass;
            if (sniffer) {
                // Asked wherever the sniffer rests: at rest it is not polled but its rate still counts.
                uint8_t asked = kPollRateUnasked;
                DeviceLock device(*pdev);
                if (device.held() && pdev->TellPhys(nullptr, TELL_POLL_RATE, &asked, 1) == 0) rate = asked;
            }
            const DeviceID id = pdev->deviceId;
            // Port 0, address 0 and addresses from 0x80 up are not polled; a sniffer has its rate
            // read before this test.
            if (id.port == 0 || id.address == 0 || id.address >= 0x80) continue;
            // When undocked, only the sniffer and the addresses in undockedAddresses are polled.
            if (docked == 0 && !sniffer &&
                std::find(undockedAddresses, undockedAddresses + undockedCount, id.address) ==
                    undockedAddresses + undockedCount)
                continue;
            // A device past the room is logged and left out; later devices are still tried.
            if (used + 2 > room) {
                clErrorLog(kEventPollListFull, kMajorPollListFull, 0, kModule, this, sizeof(ADAPTER), &id,
                           sizeof id);
                continue;
            }
            append(id.port, id.address);
            // Addresses with AddressTable flag 0x01 are listed but don't count toward their port's
            // five pairs.
            if ((AddressTable[id.address].flags & 0x01) != 0) continue;
            if (id.port == kPortA) {
                ++countA;
            } else {
                ++countB;
            }
        }
    }
    // Each port's five poll slots are filled up with its rest address.
    for (; countA < kPollPairsPerPort && used + 2 <= kPollListSize; ++countA) append(kPortA, 0);
    // For example, port A with two counted devices has countA 3 and gets two (kPortA, 0) pairs;
    // port B is padded the same way.
    for (; portB && countB < kPollPairsPerPort && used + 2 <= kPollListSize; ++countB) append(kPortB, 0);

    const uint8_t pollRate = rate < 0 ? kPollRateNoSniffer : static_cast<uint8_t>(rate);
    std::lock_guard guard(queueLock_);
    // A mode change is queued only when the mode actually changes.
    const uint8_t mode = static_cast<uint8_t>((pendingMode & kModePollKeep) | kModePoll);
    if (mode != pendingMode) {
        pendingMode = mode;
        pendingCommands |= kCmdMode;
    }
    std::memcpy(pendingPollList, list, sizeof list);
    // The parameters are resent only when the rate changes; the poll list is queued every time.
    if (pendingParameters[2] != pollRate) {
        pendingParameters[0] = kParameter0;
        pendingParameters[1] = kParameter1;
        pendingParameters[2] = pollRate;
        pendingCommands |= kCmdParameters;
    }
    pendingCommands |= kCmdPollList;
    traceWithSlot(slotIndex, kTracePollList, pendingPollList, sizeof pendingPollList);
}

void SIOAM::BuildAndWrite(bool fresh) {
    bool forced = false;
    // Without a fresh image nothing is written, and the pass counts as idle.
    if (fresh && image) {
        idlePasses = 0;
        uint8_t* img = image.get();
        // Stays zero unless frames go out in this image.
        img[kFrameCountOffset] = 0;
        uint8_t group = 0;
        bool framesSent = false;
        size_t sentLength = 0;
        {
            std::lock_guard guard(queueLock_);
            // One group goes out per image, by priority: first the queued frames, unless a mode
            // change is pending; then mode, poll list and parameters together; then the EC level;
            // then the reset.
            const uint8_t pending = pendingCommands;
            constexpr uint8_t kSetup = kCmdMode | kCmdPollList | kCmdParameters;
            if (pending == 0) {
                // nothing to send
            } else if ((pending & kCmdFrames) != 0 && (pending & kCmdMode) == 0) {
                group = kCmdFrames;
                img[kFrameCountOffset] = frameCount;
                img[kFrameAreaOffsetOffset] = frameAreaOffset[0];
                img[kFrameAreaOffsetOffset + 1] = frameAreaOffset[1];
                std::memcpy(img + kFrameAreaOffset, queuedFrames, queuedLength);
                framesSent = true;
                sentLength = queuedLength;
                // The queue goes with this image; what is queued from now on waits for the next group.
                frameCount = 0;
                queuedLength = 0;
            } else if ((pending & kSetup) != 0) {
                group = pending & kSetup;
                if ((pending & kCmdMode) != 0) img[kModeOffset] = pendingMode;
                if ((pending & kCmdPollList) != 0) {
                    std::memcpy(img + kPollListOffset, pendingPollList, kPollListSize);
                } else if ((img[kModeOffset] & 0x80) != 0) {
                    // Polling without a list of its own: the ports' rest addresses.
                    uint8_t* list = img + kPollListOffset;
                    std::memset(list, 0, kPollListSize);
                    const uint8_t rest[4] = {kPortA, 0, kPortA, 0};
                    std::memcpy(list, rest, sizeof rest);
                    if (HasPortB()) {
                        const uint8_t restB[4] = {kPortB, 0, kPortB, 0};
                        std::memcpy(list + 4, restB, sizeof restB);
                    }
                    group |= kCmdPollList;
                }
                if ((pending & kCmdParameters) != 0)
                    std::memcpy(img + kParametersOffset, pendingParameters, 3);
            } else if ((pending & kCmdEcLevel) != 0) {
                group = kCmdEcLevel;
            } else if ((pending & kCmdReset) != 0) {
                group = kCmdReset;
            }
            // The command byte names only the group sent; the other pending bits wait for later
            // images.
            img[kCommandOffset] = group;
            pendingCommands &= static_cast<uint8_t>(~group);
        }
        if (framesSent && tracing()) {
            // Each sent entry is traced on its own, cut at the sent length if its size field runs
            // past it.
            for (size_t at = 0; at + kEntryHeaderSize + 2 <= sentLength;) {
                const uint8_t* entry = img + kFrameAreaOffset + at;
                const size_t size = std::min<size_t>(readU16(entry) + kEntryHeaderSize, sentLength - at);
                const bool info = (entry[kEntryControlOffset] & kControlInfoMask) == 0;
                traceWithSlot(slotIndex, info ? kTraceInfoFrameOut : kTraceFrameOut, entry, size);
                at += size;
            }
        }
        // The configuration frame has gone out, so the adapter runs, or stops if it was
        // configuring for the stop; forced makes sure a buffer is requested.
        if (framesSent &&
            (runState == kStateConfigurationQueued || runState == kStateStopConfigurationQueued)) {
            runState = runState == kStateConfigurationQueued ? kStateRunning : kStateStopped;
            forced = true;
        }
        WriteImage();
    } else {
        ++idlePasses;
    }

    bool remaining;
    {
        std::lock_guard guard(queueLock_);
        remaining = pendingCommands != 0;
    }
    // A buffer is requested while work is pending, after the configuration frame, while stopping,
    // and when an adapter that isn't running has been idle for more than 8 passes.
    if (remaining || forced || runState == kStateStopping ||
        (runState != kStateRunning && idlePasses > kIdlePassesMax)) {
        idlePasses = 0;
        RequestBuffer();
    }
}
