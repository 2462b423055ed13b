/*
 * Turns a client request record, already copied by the server, into calls on the sending
 * application's Process, and writes results back into the record. DispatchProcessMessage checks
 * the kernel's sender pid against the record, finds the Process under the subsystem mutex, builds
 * one on initialise, and routes every other request to a Do handler. The handlers read argument
 * entries through ArgsFromEntries, write counts and handles into halves of LOE, and write values
 * back through ArgsToEntries; CompleteRequest then stores the status. Init must set the handle
 * table size before the first initialise, since CreateProcess hands it to each Process.
 */
#include "core/requests/Message.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/requests/Process.h"
#include "core/requests/QueueMsg.h"
#include "core/requests/RequestEvents.h"
#include "core/requests/RequestStatus.h"
#include "core/requests/WordHalves.h"
#include "core/slots/SlotLock.h"

namespace {

constexpr char kModule[] = "Message.cpp, syscode, Vesk core library";
// In the dump, an I/O control with this request number prints each entry's value word as a
// character code instead of its name.
constexpr int kCharRequest = 4402;  // its entries carry characters, not names (dump only)

// The server's handle of a client's semaphore until someone takes it over.
class SemaphoreHandle {
  public:
    explicit SemaphoreHandle(HANDLE handle) : handle_(handle) {}
    // Closes the handle unless it was released, so every early return before a Process takes the
    // semaphore closes it.
    ~SemaphoreHandle() {
        if (handle_ != plat::kNullHandle) plat::closeHandle(handle_);
    }
    SemaphoreHandle(const SemaphoreHandle&) = delete;
    SemaphoreHandle& operator=(const SemaphoreHandle&) = delete;
    // Hands the handle to the caller and leaves null behind, so the destructor closes nothing
    // afterwards.
    HANDLE release() { return std::exchange(handle_, plat::kNullHandle); }

  private:
    HANDLE handle_;
};

// Logs only the record's first 436 bytes, never the data area.
void LogWithHeader(uint32_t eventId, int status, const _AppMessage& record, const void* object,
                   uint16_t objectLength) {
    clErrorLog(eventId, static_cast<uint32_t>(status), 0, kModule, object, objectLength, &record,
               static_cast<uint16_t>(kAppMessageHeaderSize));
}

// The record's result words carry two results in their halves, so callers read the word, replace
// one half here and store it back.
void SetLow(uint32_t& word, uint32_t value) {
    word = WithLowHalf(word, value);
}
void SetHigh(uint32_t& word, uint32_t value) {
    word = WithHighHalf(word, value);
}

// Used by both initialise and open, so a device's environment comes from the open record, not the
// initialise one.
ClientEnvironment EnvironmentOf(const _AppMessage& record) {
    ClientEnvironment environment;
    std::memcpy(environment.dbcsVector.data(), record.dbcsVector, sizeof record.dbcsVector);
    environment.codePage = record.codePage;
    environment.fUnicode = record.fUnicode;
    environment.appType = record.appType;
    return environment;
}

// Copied out with memcpy because the record is packed at byte alignment; index must stay below
// 145, e.g. index 144 starts at byte 31680 and ends at 31900.
AppMessageArg EntryAt(const _AppMessage& record, size_t index) {
    AppMessageArg entry;
    std::memcpy(&entry, record.data + index * kAppMessageArgSize, sizeof entry);
    return entry;
}

// A field printed as %s would print it, never past the field's end.
int Bounded(const char* field, size_t size) {
    // strnlen stops at the field's size, so a 20-byte MemoryName with no zero prints exactly 20
    // characters.
    return static_cast<int>(strnlen(field, size));
}

}  // namespace

// ---- arguments ----

int ArgsFromEntries(const _AppMessage& record, std::vector<PosArgEntry>& args) {
    // Cleared first and replaced only on full success, so any failure leaves the caller's vector
    // empty.
    args.clear();
    const int32_t count = record.nargs;
    if (count < 0) return kStatusInvalidParameter;
    // A negative count is the client's bad parameter; above 145 entries the data area cannot hold
    // them.
    if (count > kMaxAppMessageArgs) return POSERR_SYS_INTERNAL_ERROR;
    try {
        std::vector<PosArgEntry> built(static_cast<size_t>(count));
        for (size_t i = 0; i < built.size(); ++i) {
            const AppMessageArg entry = EntryAt(record, i);
            PosArgEntry& arg = built[i];
            // The text is copied for every entry, whatever its type.
            std::memcpy(arg.text.data(), entry.text, arg.text.size());
            if (entry.type > kArgTypeLastInteger) continue;  // ignored: Skipped
            const size_t nameLength = strnlen(entry.name, sizeof entry.name);
            // A positional entry only counts when its value word is nonzero; a zero value leaves
            // the default kind.
            if (nameLength == 0) {
                if (entry.value != 0) {
                    arg.kind = PosArgEntry::Kind::Positional;
                    arg.number = entry.value;
                }
                continue;
            }
            // One unterminated name fails the whole call, not just that entry.
            if (nameLength == sizeof entry.name) return POSERR_SYS_INVALID_ADDRESS;  // no terminating zero
            arg.kind = PosArgEntry::Kind::Named;
            arg.name.assign(entry.name, nameLength);
            arg.isText = entry.type == kArgTypeString;
            // String entries carry number 0; integer types 1 to 3 carry the value word.
            arg.number = arg.isText ? 0 : entry.value;
        }
        args = std::move(built);
    } catch (const std::bad_alloc&) {
        return POSERR_SYS_MEMORY_ALLOCATION;
    }
    return POS_SUCCESS;
}

void ArgsToEntries(_AppMessage& record, std::span<const PosArgEntry> args) {
    // Writes back at most as many entries as both lists hold: nargs 200 with 3 args writes 3; a
    // negative nargs writes none.
    const size_t count =
        std::min(args.size(), static_cast<size_t>(std::clamp(record.nargs, 0, kMaxAppMessageArgs)));
    for (size_t i = 0; i < count; ++i) {
        const PosArgEntry& arg = args[i];
        // Positional and skipped entries keep the client's bytes untouched.
        if (!arg.named()) continue;
        uint8_t* entry = record.data + i * kAppMessageArgSize;
        const AppMessageArg header = EntryAt(record, i);
        if (header.noCopyBack == 1) continue;
        // A string entry gets the whole 180-byte text field; integer types get the 4-byte value
        // word at offset 32; any other type is left alone.
        if (header.type == kArgTypeString) {
            std::memcpy(entry + offsetof(AppMessageArg, text), arg.text.data(), arg.text.size());
        } else if (header.type <= kArgTypeLastInteger) {
            std::memcpy(entry + offsetof(AppMessageArg, value), &arg.number, sizeof arg.number);
        }
    }
}

// A queue read (read with handle 0) puts its status in the high half of rc, matching DoRead's
// count in the high half of LOE; every other request uses the low half.
void CompleteRequest(_AppMessage& record, int status) {
    record.requestComplete = 1;
    uint32_t rc = record.rc;
    if (record.msgType == REQ_POSREAD && record.deviceHandle == 0) {
        SetHigh(rc, static_cast<uint32_t>(status));
    } else {
        SetLow(rc, static_cast<uint32_t>(status));
    }
    record.rc = rc;
}

// ---- the dispatcher ----

Message::Message() : STG("Message") {}

Message::~Message() = default;

// Stored for CreateProcess, which passes it to each new Process.
int Message::Init(unsigned short handleTableSize) {
    handleTableSize_ = handleTableSize;
    return POS_SUCCESS;
}

int Message::DispatchProcessMessage(_AppMessage& record, const PeerIdentity& peer, HANDLE clientSemaphore) {
    // Only an initialise takes over the client's semaphore; for any other request this function
    // does not close the passed handle.
    SemaphoreHandle semaphore(record.msgType == REQ_POSINIT ? clientSemaphore : plat::kNullHandle);
    COMD* comd = pcomd;
    if (comd == nullptr) return POSERR_SYS_INTERNAL_ERROR;

    // A request is served for the process the kernel says sent it, never for the one the record names.
    if (peer.pid <= 0 || record.pid != static_cast<uint32_t>(peer.pid)) {
        clErrorLog(kEventPeerMismatch, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(peer.pid), kModule,
                   this, sizeof *this, &record, static_cast<uint16_t>(kAppMessageHeaderSize));
        return POSERR_SYS_INTERNAL_ERROR;
    }

    // The mutex is held only for the lookup; the handler then runs without it.
    Process* process = nullptr;
    {
        ObjectLock<COMD> lock(*comd);
        if (!lock.held()) return lock.status();
        comd->FindProcess(record.pid, process);
    }

    // An unknown pid can only start with an initialise; anything else is logged and refused.
    if (process == nullptr) {
        if (record.msgType != REQ_POSINIT) {
            LogWithHeader(kEventNoProcess, POSERR_SYS_INTERNAL_ERROR, record, this, sizeof *this);
            return POSERR_SYS_INTERNAL_ERROR;
        }
        // Ownership of the semaphore moves into CreateProcess here.
        return CreateProcess(record, peer, semaphore.release());
    }

    switch (record.msgType) {
        case REQ_POSIOCTL:
            return DoIOCtl(record, *process);
        case REQ_POSOPEN:
            return DoOpen(record, *process);
        case REQ_POSCLOSE:
            return DoClose(record, *process);
        case REQ_POSREAD:
            return DoRead(record, *process);
        case REQ_POSWRITE:
            return DoWrite(record, *process);
        case REQ_POSTERM:
            return DoTerm(record, process);
        case REQ_POSINIT: {
            // A second initialise from a live pid ends the first Process as a terminate would.
            std::unique_ptr<Process> ended;
            // AddProcess refuses a pid already listed, so the old Process must leave the list
            // first; a failed removal returns with the semaphore closed.
            if (const int status = comd->RemoveProcess(record.pid, ended); status != POS_SUCCESS)
                return status;
            // The old Process is deleted before the new one is built.
            ended.reset();
            return CreateProcess(record, peer, semaphore.release());
        }
        default:
            clErrorLog(kEventUnknownRequest, POSERR_SYS_INTERNAL_ERROR, 0, kModule, this, sizeof *this,
                       process, sizeof *process, &record, static_cast<uint16_t>(kAppMessageHeaderSize));
            return POSERR_SYS_INTERNAL_ERROR;
    }
}

int Message::CreateProcess(_AppMessage& record, const PeerIdentity& peer, HANDLE clientSemaphore) {
    // Until SetEnvironment takes it, the guard closes the semaphore on a bad argument list or a
    // failed allocation.
    SemaphoreHandle semaphore(clientSemaphore);
    std::vector<PosArgEntry> args;
    if (int status = ArgsFromEntries(record, args); status != POS_SUCCESS) return status;

    std::unique_ptr<Process> process;
    try {
        process = std::make_unique<Process>(peer, handleTableSize_);
    } catch (const std::bad_alloc&) {
        LogWithHeader(kEventNoMemoryForProcess, POSERR_SYS_MEMORY_ALLOCATION, record, this, sizeof *this);
        return POSERR_SYS_MEMORY_ALLOCATION;
    }
    process->SetEnvironment(EnvironmentOf(record), semaphore.release());

    // Both names go in as their whole fixed fields, 32 and 256 bytes, not as C strings.
    int status = process->PosInit(std::span<const char>(record.applName),
                                  std::span<const char>(record.resourceFile), args);
    // On failure the unique_ptr deletes the unlisted Process at return.
    if (status != POS_SUCCESS) return status;

    // AddProcess releases the pointer only on success; on failure this function still owns and
    // deletes it.
    status = pcomd->AddProcess(process);
    if (status != POS_SUCCESS) {
        clErrorLog(kEventAddProcessFailed, static_cast<uint32_t>(status), 0, kModule, this, sizeof *this,
                   process.get(), sizeof(Process), &record, static_cast<uint16_t>(kAppMessageHeaderSize));
        return status;
    }
    return POS_SUCCESS;  // the process list holds it from now on; its terminate deletes it
}

int Message::DoIOCtl(_AppMessage& record, Process& process) {
    std::vector<PosArgEntry> args;
    if (int status = ArgsFromEntries(record, args); status != POS_SUCCESS) return status;
    int out = 0;
    const int status = process.PosIOCtl(record.deviceHandle, record.request, args, out);
    // Values are copied back only for a successful get-values request.
    if (status == POS_SUCCESS && record.request == POS_SYS_GET_VALUES) ArgsToEntries(record, args);
    // The returned value goes into LOE's low half even when the call failed.
    uint32_t loe = record.LOE;
    SetLow(loe, static_cast<uint32_t>(out));
    record.LOE = loe;
    return status;
}

int Message::DoOpen(_AppMessage& record, Process& process) {
    // Set before the arguments are read, so any failure, a bad argument list included, leaves -1.
    record.deviceHandle = -1;
    std::vector<PosArgEntry> args;
    if (int status = ArgsFromEntries(record, args); status != POS_SUCCESS) return status;
    int handle = 0;
    const int status =
        process.PosOpen(std::span<const char>(record.applName), std::span<const char>(record.resourceFile),
                        args, EnvironmentOf(record), handle);
    // LOE's low half gets the new handle only on success.
    if (status == POS_SUCCESS) {
        uint32_t loe = record.LOE;
        SetLow(loe, static_cast<uint32_t>(handle));
        record.LOE = loe;
    }
    return status;
}

int Message::DoClose(_AppMessage& record, Process& process) {
    return process.PosClose(record.deviceHandle);
}

int Message::DoRead(_AppMessage& record, Process& process) {
    const int32_t handle = record.deviceHandle;
    const uint32_t length = record.nBytes;
    int count = 0;
    // A length above 31900 fails with invalid address and a count of 0.
    int status = POSERR_SYS_INVALID_ADDRESS;
    uint32_t loe = record.LOE;
    if (handle == 0) {
        // The queue's message goes into the record's last 16 bytes, whatever larger length was asked.
        if (length <= kAppMessageDataSize) {
            // The length is capped at 16: nBytes 100 reads at most 16 bytes into queueMessage.
            status = process.PosRead(0, std::span<uint8_t>(record.queueMessage(), sizeof(QueueMsg)),
                                     std::min<uint32_t>(length, sizeof(QueueMsg)), count);
        }
        // Set only when the read succeeded and returned bytes; the count goes into LOE's high
        // half.
        record.dataAvailable = status == POS_SUCCESS && count > 0 ? 1 : 0;
        SetHigh(loe, static_cast<uint32_t>(count));
    } else {
        // A device read fills the data area from its start; the length check keeps it within 31900
        // bytes.
        if (length <= kAppMessageDataSize) status = process.PosRead(handle, record.data, length, count);
        record.dataAvailable = 0;
        SetLow(loe, static_cast<uint32_t>(count));
    }
    record.LOE = loe;
    return status;
}

int Message::DoWrite(_AppMessage& record, Process& process) {
    const uint32_t length = record.nBytes;
    int count = 0;
    int status = POSERR_SYS_INVALID_ADDRESS;
    // Same bound as a read; the count, 0 when refused, goes into LOE's low half.
    if (length <= kAppMessageDataSize)
        status = process.PosWrite(record.deviceHandle, record.data, length, count);
    uint32_t loe = record.LOE;
    SetLow(loe, static_cast<uint32_t>(count));
    record.LOE = loe;
    return status;
}

int Message::DoTerm(_AppMessage& record, Process* process) {
    std::unique_ptr<Process> ended;
    // On success the unique_ptr deletes the removed Process at return; process itself is only used
    // for the log.
    const int status = pcomd->RemoveProcess(record.pid, ended);
    if (status != POS_SUCCESS) {
        // Still listed (the list's mutex could not be had): the list keeps it, and a later terminate,
        // or the server's end, takes it. Deleting it here would leave the list pointing at nothing.
        clErrorLog(kEventRemoveProcessFailed, static_cast<uint32_t>(status), 0, kModule, this, sizeof *this,
                   process, sizeof(Process), &record, static_cast<uint16_t>(kAppMessageHeaderSize));
    }
    return status;
}

// ---- slots ----

void Message::DisplayStatus() {
    // The heading is printed even when there is no subsystem object.
    aprintf("                                              Poll\n");
    aprintf(" Device                         Msgs   ACKs   Time                 Cmd    Unk\n");
    aprintf("  Name   (ss.pp.dd)  Status EC  Lost   Lost   Outs   PORs   ROLs  Reject  Msgs\n");
    aprintf("-------- ---------- ------- -- ------ ------ ------ ------ ------ ------ ------\n");
    COMD* comd = pcomd;
    if (comd == nullptr) return;
    // One slot at a time, holding no other mutex meanwhile; each slot prints its devices' lines.
    for (auto& slot : comd->slots) {
        if (!slot) continue;
        // A slot whose lock cannot be had is skipped without a line.
        SlotLock lock(*slot);
        if (lock.held()) slot->DisplayStatus();
    }
}

int Message::ServiceInterrupt(int slot, int arg) {
    COMD* comd = pcomd;
    // No subsystem, an out-of-range number or an empty slot answers 0.
    if (comd == nullptr || slot < 0 || slot >= COMD::kSlotCount || !comd->slots[static_cast<size_t>(slot)])
        return 0;
    return comd->slots[static_cast<size_t>(slot)]->ServiceInterrupt(arg);
}

int Message::ServiceSlots() {
    int result = 0;
    // Slots 1 to 7 run on every call; with the counter starting at 0, slots 0 and 8 run on the
    // fifth call and then every fifth after it. The result is the last service call's.
    if (serviceCalls_++ >= 4) {
        result = ServiceInterrupt(0, 0);
        result = ServiceInterrupt(8, 0);
        serviceCalls_ = 0;
    }
    for (int slot = 1; slot <= 7; ++slot) result = ServiceInterrupt(slot, 0);
    return result;
}

void Message::StopAdapter(int slot) {
    COMD* comd = pcomd;
    // Same guards as ServiceInterrupt; nothing happens for a missing slot.
    if (comd == nullptr || slot < 0 || slot >= COMD::kSlotCount || !comd->slots[static_cast<size_t>(slot)])
        return;
    comd->slots[static_cast<size_t>(slot)]->StopAdapter();
}

// Answers 0 and does nothing.
int openDevice() {
    return 0;
}

int closeDevice() {
    return 0;
}

// ---- the dump ----

void DumpProcessContents(const _AppMessage& r) {
    dprintf("AppMessage:\n");
    dprintf("  version:         0x%x\n", r.version);
    dprintf("  appType:         0x%x\n", r.appType);
    dprintf("  pid:             %d\n", static_cast<int>(r.pid));
    dprintf("  tid:             %d\n", static_cast<int>(r.tid));
    dprintf("  LOE:             %d\n", static_cast<int>(r.LOE));
    dprintf("  rc:              %d\n", static_cast<int>(r.rc));
    dprintf("  requestComplete: %d\n", r.requestComplete);
    dprintf("  dataAvailable:   %d\n", r.dataAvailable);
    dprintf("  msgType:         0x%x\n", r.msgType);
    dprintf("  deviceHandle:    %d\n", r.deviceHandle);
    dprintf("  request:         %d\n", r.request);
    dprintf("  nargs:           %d\n", r.nargs);
    dprintf("  nBytes:          %d\n", static_cast<int>(r.nBytes));
    dprintf("  MemoryName:      %.*s\n", Bounded(r.MemoryName, sizeof r.MemoryName), r.MemoryName);
    dprintf("  sharedMemory:    0x%x\n", r.sharedMemory);
    dprintf("  sharedObject:    0x%x\n", r.sharedObject);
    dprintf("  EventName:       %.*s\n", Bounded(r.EventName, sizeof r.EventName), r.EventName);
    dprintf("  dataEvent:       0x%x\n", r.dataEvent);
    dprintf("  readTimeout:     %d\n", r.readTimeout);
    dprintf("  codePage:        %d\n", r.codePage);
    dprintf("  fUnicode:        %d\n", r.fUnicode);
    // Printed as text bounded by the field, so output stops at the first zero byte, the {0, 0} end
    // mark included.
    const auto* dbcs = reinterpret_cast<const char*>(r.dbcsVector);
    dprintf("  dbcsVector:      %.*s\n", Bounded(dbcs, sizeof r.dbcsVector), dbcs);
    // The same two fields print as application and resource names for initialise, and as device
    // name and class for open.
    if (r.msgType == REQ_POSINIT) {
        dprintf("  applName:        %.*s\n", Bounded(r.applName, sizeof r.applName), r.applName);
        dprintf("  resourceFile:    %.*s\n", Bounded(r.resourceFile, sizeof r.resourceFile), r.resourceFile);
    } else if (r.msgType == REQ_POSOPEN) {
        dprintf("  deviceName:      %.*s\n", Bounded(r.applName, sizeof r.applName), r.applName);
        dprintf("  deviceClass:     %.*s\n", Bounded(r.resourceFile, sizeof r.resourceFile), r.resourceFile);
    }
    const bool hasArgs = r.msgType == REQ_POSINIT || r.msgType == REQ_POSOPEN || r.msgType == REQ_POSIOCTL;
    // Entries only print for initialise, open and I/O control with a positive count, at most 145.
    if (hasArgs && r.nargs > 0) {
        const int count = std::min(r.nargs, kMaxAppMessageArgs);
        for (int i = 0; i < count; ++i) {
            const AppMessageArg entry = EntryAt(r, static_cast<size_t>(i));
            dprintf("  resource #:      %d\n", i);
            if (r.msgType == REQ_POSIOCTL && r.request == kCharRequest) {
                dprintf("    Char:          0x%x\n", static_cast<unsigned>(entry.value));
            } else {
                dprintf("    Name:          %.*s\n", Bounded(entry.name, sizeof entry.name), entry.name);
            }
            if (entry.type == kArgTypeString) {
                dprintf("    value:         %.*s\n", Bounded(entry.text, sizeof entry.text), entry.text);
            } else if (entry.type <= kArgTypeLastInteger) {
                dprintf("    value:         0x%x\n", static_cast<unsigned>(entry.value));
            }
        }
    }
    if (r.msgType == REQ_POSREAD || r.msgType == REQ_POSWRITE) {
        dprintf("  Data:\n");
        // The hex dump is capped at the data area: nBytes 40000 shows 31900 bytes.
        HexDisplay(r.data, std::min<uint32_t>(r.nBytes, kAppMessageDataSize));
    }
}
