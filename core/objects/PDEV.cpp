/*
 * Implements the base physical device. Each PDEV registers its base part with OwnObjects for its
 * lifetime. Init links the device to its slot's adapter, and Term removes it from the slot and
 * closes it at that adapter. A confirmed flag drives online and offline messages, which go through
 * the subsystem object with slot, port, address and type packed into one parameter. The name and
 * description are filled from device.dat on first request. Counters and timing values default to
 * zero. The TellPhys codes map onto those timing getters and setters, and a single VDEV at a time
 * can hold the device through Acquire.
 */
#include "core/objects/PDEV.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/DeviceDat.h"
#include "core/objects/OwnObjects.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/slots/ADAPTER.h"
#include "core/slots/SLOT.h"

namespace {

constexpr char kModule[] = "PDEV.cpp, syscode, Vesk core library";

constexpr uint32_t kEventErrorReachedBase = 603;
constexpr uint32_t kEventInputReachedBase = 604;
constexpr uint32_t kEventSlotRefusedRemove = 605;

constexpr int kNotAcquired = POSERR_SYS_NOT_ACQUIRED;
constexpr int kDeviceAbsent = POSERR_SYS_DEVICE_OFFLINE;

constexpr char kUnknownText[] = "????";

// Returns null when the subsystem object does not exist yet or the slot number is beyond its slot
// array.
SLOT* slotOf(const DeviceID& id) {
    COMD* comd = pcomd;
    if (comd == nullptr || id.slot >= comd->slots.size()) return nullptr;
    return comd->slots[id.slot].get();
}

// Fits a length into the event data's 16-bit field. Example: -5 gives 0 and 70000 gives 65535.
uint16_t dataLength(int length) {
    return static_cast<uint16_t>(std::clamp(length, 0, 0xFFFF));
}

template <size_t N>
void copyText(char (&to)[N], std::string_view text) {
    // Cuts the text to N-1 characters so the copy always ends with a zero.
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

}  // namespace

PDEV::PDEV(const DeviceID& id, const char* name) : DEVICE(id, name) {
    // Only sizeof(PDEV) bytes are registered, so a derived class's own members are not covered by
    // OwnObjects::Cover.
    OwnObjects::Add(this, sizeof(PDEV));
}

PDEV::~PDEV() {
    OwnObjects::Remove(this);
}

// The adapter member is set only after the adapter has accepted the device. Every failure path
// ends with DEVICE::Term and leaves adapter null.
int PDEV::Init() {
    DEVICE::Init();
    ADAPTER* slotAdapter = nullptr;
    if (SLOT* slot = slotOf(deviceId)) slot->GetAdapter(slotAdapter);
    if (slotAdapter == nullptr) {
        DEVICE::Term();
        return kStatusNoAdapter;
    }
    if (const int rc = slotAdapter->Open(this); rc != 0) {
        DEVICE::Term();
        return rc;
    }
    adapter = slotAdapter;
    return POS_SUCCESS;
}

int PDEV::Term() {
    // The slot's removal decides the result. If it fails, event 605 is logged, the active flag
    // stays set and the result stays an internal error whatever the adapter close returns. Only
    // after a successful removal does the close's result become the result.
    int result = POS_SUCCESS;
    SLOT* slot = slotOf(deviceId);
    const int removed = slot != nullptr ? slot->RemovePdev(this) : kStatusInvalidSlot;
    if (removed != 0) {
        clErrorLog(kEventSlotRefusedRemove, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(removed),
                   kModule, this, sizeof(PDEV));
        result = POSERR_SYS_INTERNAL_ERROR;
    } else {
        ClearFlags(kFlagPdevActive);
    }
    if (adapter != nullptr) {
        int attached = 0;
        const int closed = adapter->Close(this, attached);
        if (removed == 0) result = closed;
    }
    DEVICE::Term();
    // Clearing the adapter means a later Term does not close the device at that adapter a second
    // time.
    adapter = nullptr;
    return result;
}

int PDEV::Close(const VDEV* /*vdev*/, int& count) {
    return DEVICE::Close(count);
}

// The address is ignored here; the one confirmed flag covers the whole device.
bool PDEV::Confirmed(uint8_t /*address*/) const {
    return TestFlags(kFlagConfirmed);
}

void PDEV::FillDeviceInformation(uint8_t type, uint8_t address, uint8_t deviceSubtype) {
    COMD* comd = pcomd;
    if (comd == nullptr) return;
    const std::string path = std::string(comd->homeDirectory) + "/bin/device.dat";
    ReadDeviceDat(path, [&](std::string_view line) {
        const DeviceDatFields fields = SplitDeviceDatLine(line);
        // A malformed field reads as -1 and never equals a byte value, so such lines are skipped.
        if (getByte(fields.type) != type) return false;
        // A line that holds only a type never matches.
        if (!fields.address || getByte(*fields.address) != address) return false;
        if (!fields.subtype) {
            // Type and address alone: the device is known, its name is not.
            copyText(deviceName, kUnknownText);
            copyText(deviceDescription, kUnknownText);
            return true;
        }
        if (getByte(*fields.subtype) != deviceSubtype) return false;
        const std::string_view name = fields.name && !fields.name->empty() ? *fields.name : kUnknownText;
        const std::string_view description =
            fields.description && !fields.description->empty() ? *fields.description : name;
        copyText(deviceName, name);
        copyText(deviceDescription, description);
        return true;
    });
}

int PDEV::getByte(std::string_view text) const {
    return DeviceDatByte(text);
}

const char* PDEV::GetPdevDeviceDescription() {
    // While no line matches or the file cannot be read, the text stays empty, so every call reads
    // device.dat again.
    if (deviceDescription[0] == '\0') FillDeviceInformation(deviceType, deviceId.address, subtype);
    return deviceDescription;
}

const char* PDEV::GetPdevDeviceName() {
    if (deviceName[0] == '\0') FillDeviceInformation(deviceType, deviceId.address, subtype);
    return deviceName;
}

// Only the device's own address answers; any other address gets zeros and the offline status.
int PDEV::GetVdevInfo(uint8_t address, uint8_t& type, int32_t& classId) const {
    if (address != deviceId.address) {
        type = 0;
        classId = 0;
        return kDeviceAbsent;
    }
    type = deviceType;
    classId = vdevClassId;
    return POS_SUCCESS;
}

int PDEV::Init(char* /*data*/, int /*length*/) {
    return POS_SUCCESS;
}

int PDEV::Init(const char* /*devicePath*/) {
    return POS_SUCCESS;
}

void PDEV::NowConfirmed() {
    // The flag changes in one atomic step, so two threads that see the device answer at once
    // broadcast one message between them.
    if ((SetFlags(kFlagConfirmed) & kFlagConfirmed) == 0) {
        // A null queue is passed on to PostClientMessage, unlike TellQueueWhosOnline, which passes
        // one queue.
        PostOnlineMsg(nullptr, deviceId.address, deviceType, subtype);
    }
}

namespace {
// A process-wide tally of offline transitions of all PDEVs; it needs no ordering with other data.
std::atomic<uint32_t> gOfflineAnnouncements{0};
}  // namespace

void PDEV::NowNotConfirmed() {
    // Only a change from confirmed to not confirmed is counted and announced. Repeated calls while
    // already offline do neither.
    if ((ClearFlags(kFlagConfirmed) & kFlagConfirmed) != 0) {
        gOfflineAnnouncements.fetch_add(1, std::memory_order_relaxed);
        PostOfflineMsg(nullptr, deviceId.address, deviceType, subtype);
    }
}

uint32_t PDEV::OfflineAnnouncements() {
    return gOfflineAnnouncements.load(std::memory_order_relaxed);
}

int PDEV::Open(const VDEV* /*vdev*/) {
    return DEVICE::Open();
}

void PDEV::ProcessInput(const uint8_t* data, int length) {
    // The data's bytes are logged as the event data; with null data no bytes are logged.
    clErrorLog(kEventInputReachedBase, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(PDEV), data,
               data != nullptr ? dataLength(length) : 0);
}

void PDEV::ProcessError(const uint8_t* data, int length) {
    clErrorLog(kEventErrorReachedBase, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof(PDEV), data,
               data != nullptr ? dataLength(length) : 0);
}

void PDEV::ProcessOutput(long /*nowMs*/) {}

void PDEV::TellQueueWhosOnline(const MsgQueueInfo* queue) {
    if (Confirmed(deviceId.address)) PostOnlineMsg(queue, deviceId.address, deviceType, subtype);
}

// The wait-time and EC-level codes use buffer[0] only. The two ack-wait codes copy four bytes in
// native order, so the buffer must hold at least four bytes. Any other code returns
// kStatusNotSupported and leaves the buffer untouched.
int PDEV::TellPhys(const VDEV* /*vdev*/, int code, uint8_t* buffer, int /*length*/) {
    switch (code) {
        case TELL_GET_ADDRESS_WAIT_TIME:
            buffer[0] = GetAddressWaitTime();
            break;
        case TELL_SET_ADDRESS_WAIT_TIME:
            SetAddressWaitTime(buffer[0]);
            break;
        case TELL_GET_BYTE_WAIT_TIME:
            buffer[0] = GetByteWaitTime();
            break;
        case TELL_SET_BYTE_WAIT_TIME:
            SetByteWaitTime(buffer[0]);
            break;
        case TELL_GET_EC_LEVEL:
            buffer[0] = GetEcLevel();
            break;
        case TELL_SET_EC_LEVEL:
            SetEcLevel(buffer[0]);
            break;
        case TELL_GET_ACK_WAIT_TIME: {
            const int32_t value = GetAckWaitTime();
            std::memcpy(buffer, &value, sizeof value);
            break;
        }
        case TELL_SET_ACK_WAIT_TIME: {
            int32_t value = 0;
            std::memcpy(&value, buffer, sizeof value);
            SetAckWaitTime(value);
            break;
        }
        default:
            return kStatusNotSupported;
    }
    return POS_SUCCESS;
}

// Example: a second Acquire by the owner gives kStatusAlreadyAcquired, and an Acquire by another
// VDEV gives kStatusAcquiredByOther. The owner does not change in either case.
int PDEV::Acquire(VDEV* vdev) {
    if (owner == nullptr) {
        owner = vdev;
        return POS_SUCCESS;
    }
    return owner == vdev ? kStatusAlreadyAcquired : kStatusAcquiredByOther;
}

// Only the current owner can release; any other caller gets kNotAcquired and the owner stays.
int PDEV::Release(VDEV* vdev) {
    if (owner != vdev) return kNotAcquired;
    owner = nullptr;
    return POS_SUCCESS;
}

// The base device keeps no counters, so each of these reports 0 and the setters below store
// nothing.
int PDEV::GetMsgsLost() {
    return 0;
}
int PDEV::GetAcksLost() {
    return 0;
}
int PDEV::GetTimeOuts() {
    return 0;
}
int PDEV::GetPors() {
    return 0;
}
int PDEV::GetRols() {
    return 0;
}
int PDEV::GetCmdRejects() {
    return 0;
}
int PDEV::GetUnkMsgs() {
    return 0;
}
uint8_t PDEV::GetAddressWaitTime() {
    return 0;
}
void PDEV::SetAddressWaitTime(uint8_t /*value*/) {}
uint8_t PDEV::GetByteWaitTime() {
    return 0;
}
void PDEV::SetByteWaitTime(uint8_t /*value*/) {}
uint8_t PDEV::GetEcLevel() {
    return 0;
}
void PDEV::SetEcLevel(uint8_t /*value*/) {}
int PDEV::GetAckWaitTime() {
    return 0;
}
void PDEV::SetAckWaitTime(int /*value*/) {}

void PDEV::PostOnlineMsg(const MsgQueueInfo* queue, uint8_t address, uint8_t type,
                         uint8_t deviceSubtype) const {
    PostStateMsg(queue, POSM_SYS_DEVICE_ONLINE, address, type, deviceSubtype);
}

void PDEV::PostOfflineMsg(const MsgQueueInfo* queue, uint8_t address, uint8_t type,
                          uint8_t deviceSubtype) const {
    PostStateMsg(queue, POSM_SYS_DEVICE_OFFLINE, address, type, deviceSubtype);
}

void PDEV::PostStateMsg(const MsgQueueInfo* queue, uint32_t msg, uint8_t address, uint8_t type,
                        uint8_t deviceSubtype) const {
    COMD* comd = pcomd;
    if (comd == nullptr) return;
    // Example: slot 1, port 2, address 0x41 and type 5 give 0x01024105. The subtype goes in the
    // second parameter.
    const uint32_t param1 = static_cast<uint32_t>(deviceId.slot) << 24 |
                            static_cast<uint32_t>(deviceId.port) << 16 | static_cast<uint32_t>(address) << 8 |
                            type;
    // Delivery only reads the queue settings.
    comd->PostClientMessage(const_cast<MsgQueueInfo*>(queue), msg, param1, deviceSubtype);
}

void PDEV::LinkDown() {
    // The link flag is cleared first. NowNotConfirmed then announces offline only if the device
    // was confirmed.
    ClearFlags(kFlagLinkUp);
    NowNotConfirmed();
}
