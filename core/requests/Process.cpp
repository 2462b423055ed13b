/*
 * Holds one client's state: its peer identity, the database read from its resource file, the
 * process keys, its queue at handle 0 and VDEVs at handles 1 to handleTableSize - 1. PosInit must
 * succeed first, and every other Pos call returns not-initialised until then. PosOpen resolves a
 * device from the database and the slot, port and device keywords, checks it against the subsystem
 * object, then builds and opens a VDEV. Read, write, ioctl and close go either to the queue or to
 * the VDEV under its object lock. Each Pos call traces its entry under its id and its exit under
 * id + 16.
 */
#include "core/requests/Process.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "core/channel/chServices.h"
#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/log/Trace.h"
#include "core/log/TraceIdNames.h"
#include "core/objects/COMD.h"
#include "core/objects/PDEV.h"
#include "core/os/ObjectLock.h"
#include "core/requests/AppMessage.h"
#include "core/requests/RequestEvents.h"
#include "core/requests/RequestStatus.h"
#include "core/resources/ClassTables.h"
#include "core/resources/ObjectSupport.h"
#include "core/resources/ProcessResourceTable.h"
#include "core/resources/ResourceTables.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/ProcessIdentity.h"

namespace {

constexpr char kModule[] = "Process.cpp, syscode, Vesk core library";

// Trace ids of the requests: entry, and entry + 16 at the exit.
constexpr uint32_t kTraceInit = 1;
constexpr uint32_t kTraceOpen = 2;
constexpr uint32_t kTraceClose = 3;
constexpr uint32_t kTraceRead = 4;
constexpr uint32_t kTraceWrite = 5;
constexpr uint32_t kTraceIOCtl = 6;
constexpr uint32_t kTraceTerm = 7;
constexpr uint32_t kTraceExit = 16;

// Device requests that carry positional pairs, which the argument check passes over.
constexpr int kPositionalRequestA = 4402;
constexpr int kPositionalRequestB = 4909;

// The text of a record field when it ends inside the field and has 1 to `maxChars` characters.
std::optional<std::string_view> FieldText(std::span<const char> field, size_t maxChars) {
    // Fails for an unterminated field, an empty text or one over maxChars. In an 8-byte field,
    // "abc" followed by zeros gives "abc", while "abcdefgh" with no zero gives nothing.
    if (field.data() == nullptr) return std::nullopt;
    const size_t length = strnlen(field.data(), field.size());
    if (length == field.size() || length == 0 || length > maxChars) return std::nullopt;
    return std::string_view(field.data(), length);
}

// The integer of a named pair. A key that takes an integer is never read from a text entry: the
// entry's value word then means nothing.
int IntegerOf(const PosArgEntry& arg, int32_t& value) {
    if (arg.isText) return POSERR_SYS_INVALID_ADDRESS;
    value = arg.number;
    return POS_SUCCESS;
}

int CheckMsgLimit(int32_t value) {
    // Negative values turn huge as unsigned and fail the upper bound: -1 becomes 4294967295.
    const auto limit = static_cast<uint32_t>(value);
    return limit < POSQ::kMinMsgLimit || limit > Process::kMaxMsgLimit ? kStatusInvalidValue : POS_SUCCESS;
}

// The subsystem object's keys, which follow the process keys in every get-values and set-values list.
int SubsystemGetValues(std::span<PosArgEntry> args) {
    // Without a subsystem object its keys are passed over and the request succeeds.
    COMD* comd = pcomd;
    return comd != nullptr ? comd->GetValues(args) : POS_SUCCESS;
}

int SubsystemSetValues(std::span<PosArgEntry> args) {
    COMD* comd = pcomd;
    return comd != nullptr ? comd->SetValues(args) : POS_SUCCESS;
}

}  // namespace

Process::Process(const PeerIdentity& peer, uint16_t handleTableSize)
    : STG("Process"), peer_(peer), handleTableSize_(handleTableSize), devices_(handleTableSize) {}

Process::~Process() {
    // Only an initialised process has devices to close and a term to trace.
    if (Initialised()) {
        Trace(kTraceTerm, {static_cast<uint32_t>(queueInfo_.useQueue), queueInfo_.appType, queueInfo_.window,
                           handleTableSize_});
        CloseAll();
        Trace(kTraceTerm + kTraceExit, {handleTableSize_});
        initialised_ = 0;
    }
    // Freeing the queue releases and closes the client's semaphore, which the queue owns.
    queue_.reset();
    // Still set only when no queue took the semaphore over, as after an initialise that failed
    // before the queue was made.
    if (semaphore_ != plat::kNullHandle) plat::closeHandle(semaphore_);
}

void Process::Trace(uint32_t traceId, std::initializer_list<uint32_t> words) const {
    uint32_t data[8] = {};
    // At most eight words are traced; any beyond that are dropped.
    const size_t n = std::min(words.size(), std::size(data));
    std::copy_n(words.begin(), n, data);
    clTrace(TRACE_COMPONENT_SYSTEM, traceId, data, n * sizeof(uint32_t));
}

void Process::SetEnvironment(const ClientEnvironment& environment, HANDLE clientSemaphore) {
    environment_ = environment;
    appType_ = environment.appType;
    // A different earlier handle is closed so it does not leak; the same handle passed again stays
    // open.
    if (semaphore_ != plat::kNullHandle && semaphore_ != clientSemaphore) plat::closeHandle(semaphore_);
    semaphore_ = clientSemaphore;
}

int Process::ValidateArgs(int count) {
    return count < 0 ? kStatusInvalidParameter : POS_SUCCESS;
}

VDEV* Process::Device(int handle) {
    // Handle 0 is the queue, so it gives nullptr here, as an out-of-range handle does.
    if (handle < 1 || handle >= handleTableSize_) return nullptr;
    return devices_[static_cast<size_t>(handle)].get();
}

// ---- initialise ----

int Process::PosInit(std::span<const char> applName, std::span<const char> resourceFile,
                     std::span<PosArgEntry> args) {
    // The trace carries the fields' offsets in the request record, not addresses.
    Trace(kTraceInit, {148, 180, 0, 0, 436, static_cast<uint32_t>(args.size())});
    int status = POS_SUCCESS;
    // An existing initialise wins over bad fields. The name is tested before the file, so two bad
    // fields report the invalid name.
    if (Initialised()) {
        status = kStatusAlreadyInitialized;
    } else if (applName.data() == nullptr || resourceFile.data() == nullptr) {
        status = POSERR_SYS_INVALID_ADDRESS;
    } else {
        const std::optional<std::string_view> name = FieldText(applName, kMaxApplNameChars);
        const std::optional<std::string_view> file = FieldText(resourceFile, kMaxResourceFileChars);
        if (!name) {
            status = kStatusInvalidName;
        } else if (!file) {
            status = POSERR_SYS_INVALID_FILE;
        } else {
            try {
                // Both the copies and InitProcess allocate, so bad_alloc from either becomes a
                // memory status.
                status = InitProcess(std::string(*name), std::string(*file), args);
            } catch (const std::bad_alloc&) {
                status = POSERR_SYS_MEMORY_ALLOCATION;
            }
            // Only success marks the process initialised, so a failed initialise can be retried.
            if (status == POS_SUCCESS) initialised_ = 1;
        }
    }
    Trace(kTraceInit + kTraceExit, {static_cast<uint32_t>(status)});
    return status;
}

int Process::InitProcess(std::string applName, std::string resourceFile, std::span<PosArgEntry> args) {
    applName_ = std::move(applName);
    resourceFile_ = std::move(resourceFile);
    // Keys and resources settle before the queue exists, so a failure here leaves no queue and the
    // semaphore still with the Process.
    int status = LoadProcessResources(args);
    if (status != POS_SUCCESS) return status;

    queue_.reset(new (std::nothrow) POSQ(semaphore_, POSQ::kDefaultMsgLimit));
    if (!queue_) {
        // Clearing the database on failure leaves no part of the initialise behind.
        database_.Reset();
        return POSERR_SYS_MEMORY_ALLOCATION;
    }
    // Cleared so that neither SetEnvironment nor the destructor closes a handle the queue now
    // owns.
    semaphore_ = plat::kNullHandle;  // the queue owns it now
    // With a window as the target, queueInfo_.queue stays null.
    if (queueInfo_.useQueue) {
        queueInfo_.queue = queue_.get();
        queueInfo_.appType = appType_;
    }
    // The limit the keys settled on waits for the queue to exist.
    queue_->SetMsgLimit(static_cast<uint16_t>(msgLimit_));
    return POS_SUCCESS;
}

int Process::LoadProcessResources(std::span<PosArgEntry> args) {
    // Leading spaces are dropped: "  pos.ini" becomes "pos.ini", and a name of only spaces becomes
    // empty.
    const size_t first = resourceFile_.find_first_not_of(' ');
    const std::string fileName = first == std::string::npos ? std::string() : resourceFile_.substr(first);
    // A missing or unreadable file gives an empty database, never a failure. The client's own identity
    // reads it, so a client names only files it could read itself.
    LoadResourceFile(database_, fileName.c_str(), peer_);

    // The process table's values are the keys' starting values where they lie within the keys'
    // bounds; the initialise keywords then take precedence.
    ProcessResourceValues values;
    const int tableStatus = ReadProcessResources(database_, (applName_ + ".KIVPROC").c_str(),
                                                 (applName_ + ".PosProcess").c_str(), values);
    // A failing table lookup fails the whole initialise.
    if (tableStatus != POS_SUCCESS) return tableStatus;
    // readTimeout is taken as is. msgLimit counts only within bounds and vdevTimeout only when not
    // negative; otherwise the defaults stay.
    readTimeout_ = values.readTimeout;
    if (CheckMsgLimit(values.msgLimit) == POS_SUCCESS) msgLimit_ = static_cast<uint32_t>(values.msgLimit);
    if (values.vdevTimeout >= 0) vdevTimeout_ = values.vdevTimeout;

    // The creation keys, such as queueHandle, come first. SetValues then checks the ordinary keys
    // and the subsystem keys of the same list.
    int status = SetValuesCreation(args);
    if (status == POS_SUCCESS) status = SetValues(args);
    return status;
}

// ---- process keys ----

int Process::SetValuesCreation(std::span<PosArgEntry> args) {
    // Routing restarts at the queue with no window and owner zeroed, so a list without queueHandle
    // means the queue.
    queueInfo_ = MsgQueueInfo{1, appType_, nullptr, 0};
    int32_t vdevTimeout = vdevTimeout_;
    for (const PosArgEntry& arg : args) {
        if (!arg.named()) continue;
        int32_t value = 0;
        if (arg.name == "queueHandle") {
            if (int status = IntegerOf(arg, value); status != POS_SUCCESS) return status;
            // 0 chooses the queue.
            if (value == 0) {
                queueInfo_.useQueue = 1;
                queueInfo_.window = 0;
                continue;
            }
            // Messages go only to a window of the application's own process: anything else would let
            // one client aim the server's messages at another program's windows.
            const auto window = static_cast<plat::Hwnd>(value);
            // Its start names the process for the deliveries to come, which check that it still runs.
            uint32_t owner = 0;
            uint64_t started = 0;
            // The window is refused when no owner is found, another process owns it, or the
            // owner's start time reads as 0.
            if (plat::getWindowThreadProcessId(window, &owner) == 0 || owner != ClientPid() ||
                (started = plat::ui::ProcessIdentity::startTime(owner)) == 0) {
                clErrorLog(kEventForeignWindow, kStatusInvalidValue, window, kModule, this, sizeof *this);
                return kStatusInvalidValue;
            }
            queueInfo_.useQueue = 0;
            queueInfo_.window = window;
            queueInfo_.windowOwner = owner;
            queueInfo_.windowOwnerStart = started;
        } else if (arg.name == "msgLimit") {
            if (int status = IntegerOf(arg, value); status != POS_SUCCESS) return status;
            // Only checked here; SetValues stores msgLimit.
            if (int status = CheckMsgLimit(value); status != POS_SUCCESS) return status;
        } else if (arg.name == "vdevTimeout") {
            if (int status = IntegerOf(arg, value); status != POS_SUCCESS) return status;
            if (value < 0) return kStatusInvalidValue;
            vdevTimeout = value;
        }
    }
    // Stored only once the whole list has passed.
    vdevTimeout_ = vdevTimeout;
    return POS_SUCCESS;
}

int Process::SetValues(std::span<PosArgEntry> args) {
    // The keys work on copies, so any failure leaves all three unchanged. For example, readTimeout
    // 5 followed by msgLimit 8 fails on 8 < 16, and readTimeout keeps its old value.
    int32_t readTimeout = readTimeout_;
    uint32_t msgLimit = msgLimit_;
    int32_t vdevTimeout = vdevTimeout_;
    for (const PosArgEntry& arg : args) {
        if (!arg.named()) continue;
        int32_t value = 0;
        // Other names belong to the creation keys or the subsystem and are passed over here.
        const bool key = arg.name == "readTimeout" || arg.name == "msgLimit" || arg.name == "vdevTimeout";
        if (!key) continue;
        if (int status = IntegerOf(arg, value); status != POS_SUCCESS) return status;
        if (arg.name == "readTimeout") {
            readTimeout = value;
        } else if (arg.name == "msgLimit") {
            if (int status = CheckMsgLimit(value); status != POS_SUCCESS) return status;
            msgLimit = static_cast<uint32_t>(value);
        } else {
            if (value < 0) return kStatusInvalidValue;
            vdevTimeout = value;
        }
    }
    // Nothing changes unless the subsystem object accepts its keys of the same list too.
    if (int status = SubsystemSetValues(args); status != POS_SUCCESS) return status;
    readTimeout_ = readTimeout;
    msgLimit_ = msgLimit;
    vdevTimeout_ = vdevTimeout;
    // Only an existing queue is updated; during initialise, InitProcess applies the limit once the
    // queue is made.
    if (queue_) queue_->SetMsgLimit(static_cast<uint16_t>(msgLimit_));
    return POS_SUCCESS;
}

int Process::GetValues(std::span<PosArgEntry> args) {
    for (PosArgEntry& arg : args) {
        if (!arg.named()) continue;
        int32_t value = 0;
        if (arg.name == "queueHandle") {
            // A window target reports its handle; the queue reports 0.
            value = queueInfo_.useQueue ? 0 : static_cast<int32_t>(queueInfo_.window);
        } else if (arg.name == "readTimeout") {
            value = readTimeout_;
        } else if (arg.name == "msgLimit") {
            value = static_cast<int32_t>(msgLimit_);
        } else if (arg.name == "vdevTimeout") {
            value = vdevTimeout_;
        } else {
            continue;
        }
        // A text entry for an integer key fails the whole request; entries filled before it keep
        // their values.
        if (arg.isText) return POSERR_SYS_INVALID_ADDRESS;
        arg.number = value;
    }
    // Subsystem keys are filled after the process keys, from the same list.
    return SubsystemGetValues(args);
}

int Process::QueueIOCtl(int request, std::span<PosArgEntry> args, int& out) {
    out = 0;
    switch (request) {
        case POS_SYS_GET_VALUES:
            // An empty list succeeds without touching any value.
            return args.empty() ? POS_SUCCESS : GetValues(args);
        case POS_SYS_SET_VALUES:
            return args.empty() ? POS_SUCCESS : SetValues(args);
        default:
            return kStatusInvalidRequest;
    }
}

// ---- handles ----

int Process::ValidateHandle(int handle) {
    // Handle 0 is valid only while the queue exists; any other handle must hold a VDEV.
    if (!Initialised() || handle < 0 || handle >= handleTableSize_) return kStatusInvalidHandle;
    const bool inUse = handle == 0 ? queue_ != nullptr : devices_[static_cast<size_t>(handle)] != nullptr;
    return inUse ? POS_SUCCESS : kStatusInvalidHandle;
}

int Process::ResolveDeviceID(const std::string& name, const std::string& resourceClass,
                             std::span<const PosArgEntry> args, DeviceID& device) {
    ProcessResourceValues values;
    if (int status = ReadProcessResources(database_, name.c_str(), resourceClass.c_str(), values);
        status != POS_SUCCESS) {
        return status;
    }
    // Values are narrowed to bytes, so a slot of 300 becomes 44.
    device = DeviceID{static_cast<uint8_t>(values.slotNumber), static_cast<uint8_t>(values.portNumber),
                      static_cast<uint8_t>(values.deviceNumber)};
    // Integer keywords override the resource values; text entries are ignored.
    for (const PosArgEntry& arg : args) {
        if (!arg.named() || arg.isText) continue;
        const auto byte = static_cast<uint8_t>(arg.number);
        if (arg.name == "slotNumber")
            device.slot = byte;
        else if (arg.name == "portNumber")
            device.port = byte;
        else if (arg.name == "deviceNumber")
            device.address = byte;
    }
    return POS_SUCCESS;
}

int Process::ClassNameToNumber(const std::string& className, int& number) {
    return ::ClassNameToNumber(className, number);
}

int Process::CheckSlotPort(const DeviceID& device) {
    // A slot past kSlotCount or one with nothing in it is an invalid slot.
    if (pcomd == nullptr || device.slot >= COMD::kSlotCount || !pcomd->slots[device.slot])
        return kStatusInvalidSlot;
    ADAPTER* adapter = nullptr;
    pcomd->slots[device.slot]->GetAdapter(adapter);
    // An adapter that fails chCheckBuffer for write access counts as no adapter.
    if (adapter == nullptr || chCheckBuffer(adapter, sizeof(ADAPTER), chAccessWrite) != 0)
        return kStatusNoAdapter;
    return adapter->ValidatePort(device.port) == POS_SUCCESS ? POS_SUCCESS : kStatusInvalidPort;
}

int Process::CheckAddress(uint8_t address) {
    return CheckAddressRegistered(address);
}

int Process::CheckClassAddress(uint8_t address, int classNumber) {
    return CheckAddressClass(address, classNumber);
}

int Process::MakeVdev(const DeviceID& device, int handle, const std::string& className,
                      std::unique_ptr<VDEV>& out) {
    int32_t classId = kNoAddressVdevClass;
    // Address 0xFF skips every device check and uses the class kNoAddressVdevClass.
    if (device.address != 0xFF) {
        int classNumber = 0;
        if (int status = ClassNameToNumber(className, classNumber); status != POS_SUCCESS) return status;
        if (int status = CheckSlotPort(device); status != POS_SUCCESS) return status;
        if (int status = CheckAddress(device.address); status != POS_SUCCESS) return status;
        if (int status = CheckClassAddress(device.address, classNumber); status != POS_SUCCESS) return status;
        PDEV* pdev = nullptr;
        if (int status = pcomd->slots[device.slot]->FindPdev(device, pdev); status != POS_SUCCESS)
            return status;
        if (pdev == nullptr || !pdev->Confirmed(device.address)) return POSERR_SYS_DEVICE_OFFLINE;
        if (chCheckBuffer(pdev, sizeof(PDEV), chAccessWrite) != 0) return POSERR_SYS_INTERNAL_ERROR;
        uint8_t type = 0;
        if (int status = pdev->GetVdevInfo(device.address, type, classId); status != POS_SUCCESS)
            return status;
        // The PDEV's type must equal the number of the class the client named.
        if (type != classNumber) return POSERR_SYS_DEVICE_OFFLINE;
    }
    // The class id must fit the unsigned short that MakeVdevByClass takes.
    if (classId < 0 || classId > 0xFFFF) return -1;
    if (int status = MakeVdevByClass(static_cast<unsigned short>(classId), device, handle, out);
        status != POS_SUCCESS) {
        return status;
    }
    // A VDEV that fails the check is freed before the open ends.
    if (chCheckBuffer(out.get(), sizeof(VDEV), chAccessWrite) != 0) {
        out.reset();
        return POSERR_SYS_INTERNAL_ERROR;
    }
    // The VDEV gets the client's pid, the queue (borrowed) and this process's database.
    out->StoreProcessInformation(ClientPid(), queue_.get(), &database_);
    aprintf("--> %.12s (%x.%x.%x) created\n", out->NameText().data(), device.slot, device.port,
            device.address);
    return POS_SUCCESS;
}

int Process::PosOpen(std::span<const char> deviceName, std::span<const char> deviceClass,
                     std::span<PosArgEntry> args, const ClientEnvironment& environment, int& handle) {
    Trace(kTraceOpen, {148, 180, 436, static_cast<uint32_t>(args.size())});
    handle = 0;
    // Traces the exit with its status and handle; the handle is 0 on every failure.
    auto finish = [&](int status) {
        Trace(kTraceOpen + kTraceExit, {static_cast<uint32_t>(status), static_cast<uint32_t>(handle)});
        return status;
    };
    if (!Initialised()) return finish(kStatusNotInitialized);
    if (deviceName.data() == nullptr || deviceClass.data() == nullptr)
        return finish(POSERR_SYS_INVALID_ADDRESS);
    const std::optional<std::string_view> name = FieldText(deviceName, kMaxDeviceNameChars);
    if (!name) return finish(kStatusInvalidName);
    const std::optional<std::string_view> className = FieldText(deviceClass, kMaxClassNameChars);
    if (!className) return finish(kStatusInvalidClass);

    int free = 0;
    // Takes the lowest free handle from 1, since 0 is the queue.
    for (int h = 1; h < handleTableSize_; ++h) {
        if (!devices_[static_cast<size_t>(h)]) {
            free = h;
            break;
        }
    }
    if (free == 0) return finish(kStatusNoFreeHandle);

    try {
        // Named "<applName>.<device>", so "app" and "scanner" give "app.scanner".
        const std::string resourceName = applName_ + "." + std::string(*name);
        const std::string resourceClass(*className);
        DeviceID device{};
        if (int status = ResolveDeviceID(resourceName, resourceClass, args, device); status != POS_SUCCESS) {
            return finish(status);
        }
        // Only slots 0 to 8 are accepted.
        if (device.slot > 8) return finish(kStatusInvalidSlot);
        std::unique_ptr<VDEV> vdev;
        if (int status = MakeVdev(device, free, resourceClass, vdev); status != POS_SUCCESS)
            return finish(status);
        vdev->InitializeEnvironment(environment.dbcsVector, environment.codePage, environment.fUnicode,
                                    environment.appType);
        // The VDEV enters the table only after Open succeeds; on any failure the unique_ptr frees
        // it.
        const int status = vdev->Open(resourceName.c_str(), resourceClass.c_str(), args);
        if (status != POS_SUCCESS) return finish(status);
        devices_[static_cast<size_t>(free)] = std::move(vdev);
        handle = free;
        return finish(POS_SUCCESS);
    } catch (const std::bad_alloc&) {
        return finish(POSERR_SYS_MEMORY_ALLOCATION);
    }
}

int Process::CloseHandle(int handle, bool failOnLock) {
    // Callers pass only a handle that holds a VDEV.
    VDEV& vdev = *devices_[static_cast<size_t>(handle)];
    {
        ObjectLock<VDEV> lock(vdev);
        // With failOnLock false, as CloseAll passes, a lock that is not held skips the release,
        // but the device is still closed and freed.
        if (!lock.held() && failOnLock) return lock.status();
        if (lock.held()) {
            int ignored = 0;
            vdev.IOCtl(POS_SYS_RELEASE_DEVICE, {}, ignored);  // releases the device if it holds it
        }
    }
    int openCount = 0;
    const int status = vdev.Close(openCount);
    // The handle is freed whatever Close returned.
    devices_[static_cast<size_t>(handle)].reset();
    return status;
}

int Process::PosClose(int handle) {
    Trace(kTraceClose, {static_cast<uint32_t>(handle)});
    int status = POS_SUCCESS;
    if (!Initialised()) {
        status = kStatusNotInitialized;
    } else if ((status = ValidateHandle(handle)) != POS_SUCCESS) {
    } else if (handle == 0) {
        // The queue cannot be closed on its own; it goes with the process.
        status = kStatusNotSupported;
    } else {
        status = CloseHandle(handle, /*failOnLock=*/true);
    }
    Trace(kTraceClose + kTraceExit, {static_cast<uint32_t>(status)});
    return status;
}

int Process::PosIOCtl(int handle, int request, std::span<PosArgEntry> args, int& out) {
    Trace(kTraceIOCtl, {static_cast<uint32_t>(handle), static_cast<uint32_t>(request), 436,
                        static_cast<uint32_t>(args.size())});
    out = 0;
    int status = POS_SUCCESS;
    if (!Initialised()) {
        status = kStatusNotInitialized;
    } else if ((status = ValidateHandle(handle)) != POS_SUCCESS) {
    } else if (handle == 0) {
        status = QueueIOCtl(request, args, out);
    } else {
        VDEV& vdev = *devices_[static_cast<size_t>(handle)];
        ObjectLock<VDEV> lock(vdev);
        // The lock is held for the whole ioctl; when it is not held, the lock's status is
        // returned.
        status = lock.held() ? vdev.IOCtl(request, args, out) : lock.status();
    }
    Trace(kTraceIOCtl + kTraceExit, {static_cast<uint32_t>(status), static_cast<uint32_t>(out)});
    return status;
}

int Process::PosRead(int handle, std::span<uint8_t> buffer, uint32_t length, int& count) {
    Trace(kTraceRead, {static_cast<uint32_t>(handle), 436, length});
    count = 0;
    int status = POS_SUCCESS;
    if (!Initialised()) {
        status = kStatusNotInitialized;
    } else if (length == 0) {
    } else if (buffer.data() == nullptr || length > buffer.size()) {
        status = POSERR_SYS_INVALID_ADDRESS;
    } else if ((status = ValidateHandle(handle)) != POS_SUCCESS) {
    } else if (handle == 0) {
        status = queue_->Read(buffer, length, count);
    } else {
        VDEV& vdev = *devices_[static_cast<size_t>(handle)];
        ObjectLock<VDEV> lock(vdev);
        status = lock.held() ? vdev.Read(buffer.first(length), count) : lock.status();
    }
    // A failure, a negative count or one above length reports 0.
    if (status != POS_SUCCESS || count < 0 || static_cast<uint32_t>(count) > length) count = 0;
    Trace(kTraceRead + kTraceExit, {static_cast<uint32_t>(status), static_cast<uint32_t>(count)});
    return status;
}

int Process::PosWrite(int handle, std::span<const uint8_t> data, uint32_t length, int& count) {
    Trace(kTraceWrite, {static_cast<uint32_t>(handle), 436, length});
    count = 0;
    int status = POS_SUCCESS;
    if (!Initialised()) {
        status = kStatusNotInitialized;
    } else if (length == 0) {
    } else if (data.data() == nullptr || length > data.size()) {
        status = POSERR_SYS_INVALID_ADDRESS;
    } else if ((status = ValidateHandle(handle)) != POS_SUCCESS) {
    } else if (handle == 0) {
        // The first three words of the data, whatever the length: {msg, mp1, mp2}.
        std::array<uint32_t, 3> words{};
        // Data shorter than 12 bytes leaves the rest as 0: 4 bytes give {msg, 0, 0}.
        std::memcpy(words.data(), data.data(), std::min(data.size(), sizeof words));
        status = queue_->Post(words, count);
    } else {
        VDEV& vdev = *devices_[static_cast<size_t>(handle)];
        ObjectLock<VDEV> lock(vdev);
        status = lock.held() ? vdev.Write(data.first(length), count) : lock.status();
    }
    // A failure or a negative count reports 0.
    if (status != POS_SUCCESS || count < 0) count = 0;
    Trace(kTraceWrite + kTraceExit, {static_cast<uint32_t>(status), static_cast<uint32_t>(count)});
    return status;
}

void Process::NotifyReleased(const DeviceID& device, uint8_t address) {
    // Every open device hears of the released address.
    for (size_t h = 1; h < devices_.size(); ++h) {
        if (devices_[h]) devices_[h]->Notify(device, address);
    }
}

void Process::CloseAll() {
    for (int h = 1; h < handleTableSize_; ++h) {
        // Every device is closed, even one whose lock cannot be held.
        if (devices_[static_cast<size_t>(h)]) CloseHandle(h, /*failOnLock=*/false);
    }
    queue_.reset();
    // The routing's borrowed pointer is cleared because the queue is gone.
    queueInfo_.queue = nullptr;
    database_.Reset();
}
